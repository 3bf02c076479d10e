#include "records/PrinterDisplayName.h"

#include <gtest/gtest.h>

#include "base/UnicodeText.h"
#include "records/TransferError.h"

namespace {

std::string repeat(const std::string& piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

}  // namespace

TEST(PrinterDisplayName, Table) {
  const std::string flag = "\U0001F1E9\U0001F1EA";  // two code points
  const std::string eAcute = "e\u0301";             // combining mark
  struct Case {
    std::string input;
    std::optional<std::string> expected;  // nullopt: refused
  } cases[] = {
      {"Büro", "Büro"},
      {"  Drucker im Flur \t", "Drucker im Flur"},
      {"\n\u00A0\u2003Büro\u2028\r\n", "Büro"},  // Unicode blanks and line breaks at the ends
      {"Büro 2", "Büro 2"},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"\n\t\u2029", std::nullopt},
      {"Erster\nZweiter", std::nullopt},
      {"Erster\rZweiter", std::nullopt},
      // The rule names Cc and Cf; the line separator is Zl and passes.
      {"Erster\u2028Zweiter", "Erster\u2028Zweiter"},
      {"Büro\u200B", std::nullopt},  // zero-width space (Cf), at the end
      {"\u200EBüro", std::nullopt},  // left-to-right mark at the start
      {"Bü\u00ADro", std::nullopt},  // soft hyphen inside
      {"Bü\u0007ro", std::nullopt},  // bell (Cc)
      {"Bü\u0085ro", std::nullopt},  // next line (Cc)
      {"\uFEFFBüro", std::nullopt},  // byte-order mark
      {"Bü\u202Ero", std::nullopt},  // right-to-left override
      // The joiners are spelling, not control: they stay, but are nothing to see alone.
      {"\U0001F469\u200D\U0001F4BB Büro", "\U0001F469\u200D\U0001F4BB Büro"},
      {"\u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645",
       "\u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645"},
      {"\u200D", std::nullopt},
      {" \u200C \u200D ", std::nullopt},
      {repeat("a", 120), repeat("a", 120)},
      {repeat("a", 121), std::nullopt},
      {repeat("ä", 120), repeat("ä", 120)},  // two bytes each, one character each
      {repeat("ä", 121), std::nullopt},
      {repeat("\u6F22", 120), repeat("\u6F22", 120)},          // three bytes each
      {repeat("\U0001F5A8", 120), repeat("\U0001F5A8", 120)},  // four bytes each
      {repeat("\U0001F5A8", 121), std::nullopt},
      {repeat(eAcute, 120), repeat(eAcute, 120)},
      {repeat(eAcute, 121), std::nullopt},
      {repeat(flag, 120), repeat(flag, 120)},
      {repeat(flag, 121), std::nullopt},
      {"  " + repeat("a", 120) + "  ", repeat("a", 120)},  // counted after trimming
  };
  for (const auto& c : cases) {
    if (c.expected) {
      EXPECT_EQ(kv::PrinterDisplayName::validate(c.input), *c.expected) << c.input;
    } else {
      try {
        kv::PrinterDisplayName::validate(c.input);
        ADD_FAILURE() << "accepted: " << c.input;
      } catch (const kv::TransferError& e) {
        EXPECT_STREQ(e.what(),
                     "Bitte einen Namen mit 1 bis 120 Zeichen ohne Zeilenumbrüche eingeben.");
      }
    }
  }
}

TEST(PrinterDisplayName, JoinersArePartOfTheName) {
  // A ZWJ family emoji is one character: the joiners are spelling, not
  // control, so 120 of them pass and 121 are too many, like any character.
  const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
  ASSERT_EQ(kv::unicode::countGraphemes(repeat(family, 120)), 120u);
  EXPECT_EQ(kv::PrinterDisplayName::validate(family), family);
  EXPECT_EQ(kv::PrinterDisplayName::validate(repeat(family, 120)), repeat(family, 120));
  EXPECT_THROW(kv::PrinterDisplayName::validate(repeat(family, 121)), kv::TransferError);
  EXPECT_EQ(kv::PrinterDisplayName::validate("Drucker " + family), "Drucker " + family);
}
