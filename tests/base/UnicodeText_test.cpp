#include "base/UnicodeText.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

// Written out as bytes so that the table shows exactly what is tested.
const std::string kFamily =  // man ZWJ woman ZWJ girl ZWJ boy
    "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7\xE2\x80\x8D"
    "\xF0\x9F\x91\xA6";
const std::string kFlagDe = "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";          // regional D E
const std::string kFlagFr = "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7";          // regional F R
const std::string kEAcuteCombining = "e\xCC\x81";                        // e + U+0301
const std::string kStackedMarks = "a\xCC\x81\xCC\x82\xCC\xA3";           // a + three marks
const std::string kThumbTone = "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD";       // thumbs up + skin tone
const std::string kHangulJamo = "\xE1\x84\x80\xE1\x85\xA1\xE1\x86\xA8";  // L V T jamo
const std::string kRainbowFlag = "\xF0\x9F\x8F\xB3\xEF\xB8\x8F\xE2\x80\x8D\xF0\x9F\x8C\x88";

TEST(UnicodeTextTest, GraphemeCounts) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t graphemes;
  } cases[] = {
      {"empty", "", 0},
      {"ASCII", "Drucker", 7},
      {"CR LF is one", "a\r\nb", 3},
      {"umlaut precomposed", "B\xC3\xBCro", 4},
      {"combining acute", kEAcuteCombining, 1},
      {"stacked marks", kStackedMarks, 1},
      {"family ZWJ sequence", kFamily, 1},
      {"rainbow flag", kRainbowFlag, 1},
      {"skin tone", kThumbTone, 1},
      {"two flags", kFlagDe + kFlagFr, 2},
      {"odd regional indicator", kFlagDe + "\xF0\x9F\x87\xAB", 2},
      {"hangul jamo syllable", kHangulJamo, 1},
      {"mixed", "x" + kFamily + kEAcuteCombining + kFlagDe + " ", 5},
      {"ill-formed bytes count repaired", "a\xFF\xFE", 3},
  };
  for (const auto& c : cases) EXPECT_EQ(unicode::countGraphemes(c.text), c.graphemes) << c.name;
}

TEST(UnicodeTextTest, CutGraphemesKeepsClustersWhole) {
  std::string text = kFamily + kEAcuteCombining + kFlagDe + kFlagFr + "z";
  EXPECT_EQ(unicode::cutGraphemes(text, 0), "");
  EXPECT_EQ(unicode::cutGraphemes(text, 1), kFamily);
  EXPECT_EQ(unicode::cutGraphemes(text, 2), kFamily + kEAcuteCombining);
  EXPECT_EQ(unicode::cutGraphemes(text, 3), kFamily + kEAcuteCombining + kFlagDe);
  EXPECT_EQ(unicode::cutGraphemes(text, 5), text);
  EXPECT_EQ(unicode::cutGraphemes(text, 50), text);

  // 120 and 121 characters of many bytes each.
  std::string name;
  for (int i = 0; i < 121; ++i) name += i % 2 ? kFamily : kEAcuteCombining;
  EXPECT_EQ(unicode::countGraphemes(name), 121u);
  std::string cut = unicode::cutGraphemes(name, 120);
  EXPECT_EQ(unicode::countGraphemes(cut), 120u);
  EXPECT_EQ(name.substr(0, cut.size()), cut);
  EXPECT_EQ(name.size() - cut.size(), kEAcuteCombining.size());
}

TEST(UnicodeTextTest, ControlAndFormatAnywhere) {
  struct Case {
    const char* name;
    std::string text;
    bool found;
    std::string cleaned;
  } cases[] = {
      {"plain", "Drucker B\xC3\xBCro", false, "Drucker B\xC3\xBCro"},
      {"empty", "", false, ""},
      {"combining mark is Mn", kEAcuteCombining, false, kEAcuteCombining},
      {"line feed inside", "a\nb", true, "ab"},
      {"tab at start", "\tab", true, "ab"},
      {"NUL at end", std::string("ab\0", 3), true, "ab"},
      {"DEL", "a\x7F", true, "a"},
      {"C1 control U+0085", "a\xC2\x85", true, "a"},
      {"C1 control U+009B",
       "\xC2\x9B"
       "b",
       true, "b"},
      {"soft hyphen (Cf)",
       "a\xC2\xAD"
       "b",
       true, "ab"},
      {"zero width space (Cf)",
       "a\xE2\x80\x8B"
       "b",
       true, "ab"},
      {"zero width joiner (Cf)", kFamily, true,
       "\xF0\x9F\x91\xA8\xF0\x9F\x91\xA9\xF0\x9F\x91\xA7\xF0\x9F\x91\xA6"},
      {"right-to-left override (Cf)",
       "a\xE2\x80\xAE"
       "b",
       true, "ab"},
      {"byte order mark (Cf)",
       "\xEF\xBB\xBF"
       "ab",
       true, "ab"},
      {"tag character (Cf)", "a\xF3\xA0\x80\x81", true, "a"},
      {"line separator is Zl",
       "a\xE2\x80\xA8"
       "b",
       false,
       "a\xE2\x80\xA8"
       "b"},
      {"no-break space is Zs",
       "a\xC2\xA0"
       "b",
       false,
       "a\xC2\xA0"
       "b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(unicode::hasControlOrFormat(c.text), c.found);
    EXPECT_EQ(unicode::removeControlAndFormat(c.text), c.cleaned);
    EXPECT_FALSE(unicode::hasControlOrFormat(unicode::removeControlAndFormat(c.text)));
  }
}

TEST(UnicodeTextTest, TrimWhitespaceAndLineBreaks) {
  struct Case {
    std::string text, trimmed;
  } cases[] = {
      {"", ""},
      {"   ", ""},
      {"Drucker", "Drucker"},
      {"  Drucker  ", "Drucker"},
      {"\t\r\n Drucker \n\r\t", "Drucker"},
      {"a  b", "a  b"},    // inner white space stays
      {" a\nb ", "a\nb"},  // inner line break stays
      {"\xC2\xA0"
       "a\xC2\xA0",
       "a"},  // no-break space
      {"\xE3\x80\x80"
       "a\xE2\x80\x83",
       "a"},  // ideographic, em space
      {"\xE2\x80\xA8"
       "a\xE2\x80\xA9",
       "a"},  // line/paragraph separator
      {"\xC2\x85"
       "a\x0B\x0C",
       "a"},  // NEL, VT, FF
      {"\xE2\x80\x8B"
       "a",
       "\xE2\x80\x8B"
       "a"},  // zero width space is no white space
      {" " + kEAcuteCombining + " ", kEAcuteCombining},
  };
  for (const auto& c : cases) EXPECT_EQ(unicode::trimWhitespace(c.text), c.trimmed) << c.text;
}

}  // namespace
}  // namespace kv
