/*
 * Checks UTF-8 validation, repair, cutting and counting against one shared idea of a unit: a
 * well-formed character, or a maximal ill-formed piece that repair turns into one U+FFFD. Cuts may
 * fall between such units but not inside one, and counts treat each as one code point.
 */
#include "base/Utf8.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

// The three-byte UTF-8 form of U+FFFD, the replacement character.
const std::string kFffd = "\xEF\xBF\xBD";

TEST(Utf8Test, ValidateAndRepairTable) {
  struct Case {
    const char* name;
    // Held as std::string because the NUL row needs an explicit length. In the literals, a letter
    // right after a hex escape must not be a hex digit, or it would join the escape.
    std::string text, repaired;
  } cases[] = {
      {"empty", "", ""},
      {"ASCII", "Drucker 1", "Drucker 1"},
      {"two bytes", "B\xC3\xBCro", "B\xC3\xBCro"},
      {"three bytes", "\xE2\x82\xAC", "\xE2\x82\xAC"},
      {"four bytes", "\xF0\x9F\x96\xA8", "\xF0\x9F\x96\xA8"},
      {"max scalar", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {"NUL is valid", std::string("a\0b", 3), std::string("a\0b", 3)},
      {"lone continuation", "a\x80z", "a" + kFffd + "z"},
      {"two continuations", "\x80\xBF", kFffd + kFffd},
      {"overlong slash", "\xC0\xAF", kFffd + kFffd},
      {"overlong three", "\xE0\x80\xAF", kFffd + kFffd + kFffd},
      {"surrogate", "\xED\xA0\x80", kFffd + kFffd + kFffd},
      {"above U+10FFFF", "\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},
      {"F5 lead", "\xF5\x80", kFffd + kFffd},
      {"FF byte", "a\xFF", "a" + kFffd},
      // A cut sequence is one maximal subpart: one U+FFFD.
      {"cut three", "\xE2\x82z", kFffd + "z"},
      {"cut four at end", "ok\xF0\x9F\x96", "ok" + kFffd},
      {"lead then lead", "\xE2\xE2\x82\xAC", kFffd + "\xE2\x82\xAC"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Validity has no column of its own: a text is valid exactly when its repaired form is the
    // same.
    EXPECT_EQ(utf8::isValid(c.text), c.text == c.repaired);
    EXPECT_EQ(utf8::repair(c.text), c.repaired);
    EXPECT_TRUE(utf8::isValid(utf8::repair(c.text)));
    // Holds for broken input too: "\xE2\x82z" counts 2, as does U+FFFD followed by z.
    EXPECT_EQ(utf8::countCodePoints(c.text), utf8::countCodePoints(c.repaired));
  }
}

TEST(Utf8Test, CutBytesOnBoundaries) {
  const std::string text =
      "a\xC3\xBC\xE2\x82\xAC\xF0\x9F\x96\xA8";  // a ü € 🖨 = 1+2+3+4 bytes
  // Indexed by the byte limit. The euro sign fills bytes 3 to 5, so limits 3, 4 and 5 all give 3
  // bytes and limit 6 gives 6. Limit 11 exceeds the text and returns all 10.
  const std::size_t expected[] = {0, 1, 1, 3, 3, 3, 6, 6, 6, 6, 10, 10};
  for (std::size_t max = 0; max < std::size(expected); ++max) {
    auto cut = utf8::cutBytes(text, max);
    EXPECT_EQ(cut.size(), expected[max]) << max;
    EXPECT_TRUE(utf8::isValid(cut)) << max;
  }
  // Ill-formed input is cut between the units repair() would see.
  EXPECT_EQ(utf8::cutBytes("\x80\x80\x80", 2), "\x80\x80");
  // E2 82 is one cut sequence of two bytes, so a limit of 1 has no room for it.
  EXPECT_EQ(utf8::cutBytes("\xE2\x82z", 1), "");
  EXPECT_EQ(utf8::cutBytes("\xE2\x82z", 2), "\xE2\x82");
}

TEST(Utf8Test, CutAndCountCodePoints) {
  const std::string text = "a\xC3\xBC\xE2\x82\xAC\xF0\x9F\x96\xA8";
  EXPECT_EQ(utf8::countCodePoints(text), 4u);
  EXPECT_EQ(utf8::cutCodePoints(text, 0), "");
  EXPECT_EQ(utf8::cutCodePoints(text, 2), "a\xC3\xBC");
  EXPECT_EQ(utf8::cutCodePoints(text, 3), "a\xC3\xBC\xE2\x82\xAC");
  EXPECT_EQ(utf8::cutCodePoints(text, 4), text);
  EXPECT_EQ(utf8::cutCodePoints(text, 99), text);
  EXPECT_EQ(utf8::cutCodePoints("\xE2\x82z", 1), "\xE2\x82");
  EXPECT_EQ(utf8::countCodePoints("\xE2\x82z"), 2u);
}

}  // namespace
}  // namespace kv
