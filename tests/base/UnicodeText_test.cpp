/*
 * Pins down how the unicode functions count and cut what a reader sees as one character, flatten
 * text to a single line, detect control characters, and trim or recognise blank text. Most tests
 * walk a table of UTF-8 inputs and put the row's name or text into the failure message. The
 * constants shared by the tests hold one visible character each but several code points, so
 * counting bytes or code points would give wrong results.
 */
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
// Four code points, one picture: flag, variation selector, ZWJ, rainbow. Both the selector and the
// joiner must extend the cluster.
const std::string kRainbowFlag = "\xF0\x9F\x8F\xB3\xEF\xB8\x8F\xE2\x80\x8D\xF0\x9F\x8C\x88";

TEST(UnicodeTextTest, GraphemeCounts) {
  struct Case {
    const char* name;
    std::string text;
    // Regional indicators pair up from the left, so D E F is one flag plus a single indicator, 2.
    // The mixed row is x, family, accented e, flag and space, 5. The bytes FF and FE count as one
    // character each, which makes 3 with the a.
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
  // Five clusters in all, so a limit of 5 or more returns the text unchanged. The two flags are
  // four regional indicators in a row, and a limit of 3 has to cut between the pairs.
  std::string text = kFamily + kEAcuteCombining + kFlagDe + kFlagFr + "z";
  EXPECT_EQ(unicode::cutGraphemes(text, 0), "");
  EXPECT_EQ(unicode::cutGraphemes(text, 1), kFamily);
  EXPECT_EQ(unicode::cutGraphemes(text, 2), kFamily + kEAcuteCombining);
  EXPECT_EQ(unicode::cutGraphemes(text, 3), kFamily + kEAcuteCombining + kFlagDe);
  EXPECT_EQ(unicode::cutGraphemes(text, 5), text);
  EXPECT_EQ(unicode::cutGraphemes(text, 50), text);

  // 120 and 121 characters of many bytes each.
  std::string name;
  // Even indexes add the accented e (3 bytes), odd ones the family (25 bytes). Index 120 is even,
  // so the last character is an accented e and cutting to 120 drops exactly its 3 bytes.
  for (int i = 0; i < 121; ++i) name += i % 2 ? kFamily : kEAcuteCombining;
  EXPECT_EQ(unicode::countGraphemes(name), 121u);
  std::string cut = unicode::cutGraphemes(name, 120);
  EXPECT_EQ(unicode::countGraphemes(cut), 120u);
  // The cut is a plain prefix: nothing before it is rewritten or normalized.
  EXPECT_EQ(name.substr(0, cut.size()), cut);
  EXPECT_EQ(name.size() - cut.size(), kEAcuteCombining.size());
}

TEST(UnicodeTextTest, ControlCharactersAndSingleLine) {
  const std::string persian = "\u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645";  // ZWNJ inside
  const std::string coder = "\U0001F469\u200D\U0001F4BB";  // woman ZWJ laptop
  const std::string heart = "\u2764\uFE0F";                // variation selector
  struct Case {
    const char* name;
    // Some literals are split before a letter because a hex escape takes every hex digit that
    // follows: \x0C and b together would read as \x0Cb. The NUL row passes its length, since a
    // plain literal would end at the NUL.
    std::string text;
    // False does not mean that singleLine leaves the text alone: U+2028 and U+2029 are not
    // reported, yet they become spaces.
    bool found;        // hasControlCharacters
    // A run of breaks and tabs gives one space, and a removed character inside it does not split
    // the run. An ordinary blank does: "\n \n" becomes a space, the blank and another space, three
    // in all.
    std::string line;  // singleLine
  } cases[] = {
      {"plain", "Drucker B\xC3\xBCro", false, "Drucker B\xC3\xBCro"},
      {"empty", "", false, ""},
      {"combining mark is Mn", kEAcuteCombining, false, kEAcuteCombining},
      {"line feed inside", "Rechnung\nM\xC3\xA4rz", true, "Rechnung M\xC3\xA4rz"},
      {"tab inside", "Tabelle\tQ1", true, "Tabelle Q1"},
      {"tab at start", "\tab", true, " ab"},
      {"CR LF is one break", "a\r\nb", true, "a b"},
      {"a run of breaks and tabs is one space",
       "a\n\n\t\x0B\x0C"
       "b",
       true, "a b"},
      {"a blank between breaks stays", "a\n \nb", true, "a   b"},
      {"a removed character inside a run", "a\n\x07\u200B\nb", true, "a b"},
      {"line separator is Zl, still a break", "a\u2028b\u2029c", false, "a b c"},
      {"next line U+0085", "a\xC2\x85", true, "a "},
      {"NUL at end", std::string("ab\0", 3), true, "ab"},
      {"DEL", "a\x7F", true, "a"},
      {"C1 control U+009B",
       "\xC2\x9B"
       "b",
       true, "b"},
      {"soft hyphen (Cf)", "a\u00ADb", true, "ab"},
      {"zero width space (Cf)", "a\u200Bb", true, "ab"},
      {"left-to-right mark (Cf)", "a\u200Eb", true, "ab"},
      {"right-to-left override (Cf)", "a\u202Eb", true, "ab"},
      {"first strong isolate (Cf)", "a\u2068b\u2069", true, "ab"},
      {"byte order mark (Cf)", "\uFEFFab", true, "ab"},
      {"tag character (Cf)", "a\xF3\xA0\x80\x81", true, "a"},
      {"zero width joiners of an emoji sequence stay", kFamily, false, kFamily},
      {"zero width joiner of a profession emoji stays", coder + " Bericht", false,
       coder + " Bericht"},
      {"zero width non-joiner of Persian spelling stays", persian, false, persian},
      {"variation selector is Mn", heart, false, heart},
      {"no-break space is Zs", "a\u00A0b", false, "a\u00A0b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(unicode::hasControlCharacters(c.text), c.found);
    EXPECT_EQ(unicode::singleLine(c.text), c.line);
    // Whatever the input held, the flattened line has to pass the check itself.
    EXPECT_FALSE(unicode::hasControlCharacters(unicode::singleLine(c.text)));
  }
  // The joiners keep what they join: one picture, not two.
  EXPECT_EQ(unicode::countGraphemes(unicode::singleLine(coder)), 1u);
  // The strict rule of formats that refuse every Cc and Cf finds them.
  EXPECT_TRUE(unicode::hasControlOrFormat(coder));
  EXPECT_TRUE(unicode::hasControlOrFormat(persian));
  // The variation selector is Mn and U+2028 is Zl, so even the strict rule lets both through.
  EXPECT_FALSE(unicode::hasControlOrFormat(heart + "\u2028"));
}

TEST(UnicodeTextTest, BlankMeansNothingToSee) {
  // Joiners with nothing to join show nothing, so they count as blank, alone or mixed with white
  // space such as U+00A0.
  for (std::string blank : {"", " ", "\t\n", "\u200D", " \u200C\u00A0\u200D "})
    EXPECT_TRUE(unicode::isBlank(blank)) << blank;
  // One visible character is enough, whatever stands around it. A combining accent without a base
  // letter counts as visible too.
  for (std::string seen : {"a", "\u200Da", " \U0001F5A8 ", "\u0301"})
    EXPECT_FALSE(unicode::isBlank(seen)) << seen;
}

TEST(UnicodeTextTest, TrimWhitespaceAndLineBreaks) {
  struct Case {
    // Only the ends are trimmed, and by whole code points: U+00A0 takes two bytes, the ideographic
    // space three. A combining mark before the trailing space stays with its letter.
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
