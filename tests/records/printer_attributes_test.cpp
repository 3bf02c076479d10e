// The attribute readers and the facts derived from a printer's attributes.
#include <gtest/gtest.h>

#include "base/Crypto.h"
#include "records/IPPTestMessages.h"
#include "records/PrinterAttributes.h"

namespace kv {
namespace {

using test::MessageBuilder;
using namespace ipptag;

// The eight header bytes are version 2.0, a zero status and request ID 1. The printer group is
// left open so that tests can append attributes directly. Delimiters count as parts, so parts 0 to
// 2 are taken by the operation group, its charset and the printer group, and the first appended
// attribute is part 3.
MessageBuilder printerBase() {
  MessageBuilder b({0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01});
  b.group(operationGroup).text(charset, "attributes-charset", "utf-8").group(printerGroup);
  return b;
}

// values() and the readers built around it look at the top level only. The collections below hold
// members called media-supported, copies and media-type, and none of them may show up under those
// names.
TEST(PrinterAttributes, ValuesSkipCollectionMembers) {
  auto b = printerBase();
  // In IPP an empty name marks a further value of the attribute before it, so this adds a second
  // media-supported value.
  b.keyword("media-supported", "iso_a4_210x297mm").keyword("", "na_letter_8.5x11in");
  // media-col-database: three entries, members named like top-level attributes.
  b.begin("media-col-database");
  // The first end() closes the inner media-size collection and the next one closes the entry
  // itself. A reader that left the collection at the first end() would take what follows for
  // top-level data.
  b.member("media-size").begin("").member("x-dimension").integer("", 21000).end();
  b.member("media-supported").keyword("", "inner-value").end();
  b.begin("").member("media-type").keyword("", "stationery").end();
  b.begin("").member("copies").integer("", 7).end();
  // Back at the top level, this value must be found again: copies yields 1, without the 7 from
  // inside the third entry.
  b.integer("copies", 1);
  // The readers do not filter by group, so this value from the job group is expected in the result
  // too.
  b.group(jobGroup).keyword("media-supported", "other-group");
  const auto& m = b.message();

  auto db = m.values("media-col-database");
  ASSERT_EQ(db.size(), 3u);
  for (const auto& v : db) EXPECT_EQ(v.tag, begCollection);
  EXPECT_EQ(m.strings("media-supported"),
            (std::vector<std::string>{"iso_a4_210x297mm", "na_letter_8.5x11in", "other-group"}));
  EXPECT_EQ(m.numbers("copies"), std::vector<std::int32_t>{1});
  EXPECT_TRUE(m.values("x-dimension").empty());
  EXPECT_TRUE(m.values("media-type").empty());
  // Asking for the empty name finds nothing, although many parts carry an empty name on the wire.
  EXPECT_TRUE(m.values("").empty());
}

TEST(PrinterAttributes, NumbersAndStringsFilterByTag) {
  auto b = printerBase();
  // numbers() keeps 32-bit values tagged integer or enumeration. The two-byte integer is skipped
  // instead of being padded, and the resolution value is skipped for its tag. A skipped value does
  // not end the attribute, so the 3 after them still belongs to "n".
  b.integer("n", -1)
      .raw(integer, "", {0x00, 0x05})
      .raw(boolean, "", {0x01})
      .integer("", 3, enumeration)
      .integer("", 9, resolution);
  b.text(mimeMediaType, "document-format-supported", "application/pdf")
      .text(textWithLanguage, "",
            "\x00\x02"
            "deXX")
      .text(mimeMediaType, "", "image/jpeg");
  // Text, name, keyword and URI values are kept. The name with language and the charset value are
  // dropped for their tags, and the last keyword is dropped because it ends in an incomplete UTF-8
  // sequence.
  b.text(textWithoutLanguage, "t", "a")
      .text(nameWithoutLanguage, "", "b")
      .keyword("", "c")
      .text(uri, "", "ipp://d")
      .text(nameWithLanguage, "", "e")
      .text(charset, "", "utf-8")
      .text(keyword, "", "bad \xC3");
  const auto& m = b.message();
  EXPECT_EQ(m.numbers("n"), (std::vector<std::int32_t>{-1, 3}));
  EXPECT_EQ(m.strings("document-format-supported"),
            (std::vector<std::string>{"application/pdf", "image/jpeg"}));
  EXPECT_EQ(m.strings("t"), (std::vector<std::string>{"a", "b", "c", "ipp://d"}));
}

TEST(PrinterAttributes, NamesInForceResetByDelimiters) {
  auto b = printerBase();
  // The second delimiter clears the name in force, so "orphan" has no attribute to continue and is
  // left out.
  b.keyword("sides-supported", "one-sided").group(printerGroup).keyword("", "orphan");
  EXPECT_EQ(b.message().strings("sides-supported"), std::vector<std::string>{"one-sided"});
}

// The order matters, because the configurationID test changes values by part index: printer-name
// is part 3, the state reason 4, the two media-supported values 5 and 6, media-default 7, the
// model 8, marker-levels 9 and color-supported 10. Inserting an attribute shifts these numbers.
MessageBuilder configurationSample() {
  auto b = printerBase();
  b.text(nameWithoutLanguage, "printer-name", "Office")
      .keyword("printer-state-reasons", "none")
      .keyword("media-supported", "iso_a4_210x297mm")
      .keyword("", "na_letter_8.5x11in")
      .keyword("media-default", "iso_a4_210x297mm")
      .text(textWithoutLanguage, "printer-make-and-model", "Example Laser")
      .integer("marker-levels", 80)
      .raw(boolean, "color-supported", {0x01});
  return b;
}

TEST(PrinterAttributes, ConfigurationIDCoversTheQueueShapingAttributes) {
  auto id = [](const MessageBuilder& b) {
    return PrinterAttributes{b.message()}.configurationID();
  };
  std::string base = id(configurationSample());
  // A SHA-256 digest has 32 bytes, which makes 64 lower-case hex digits.
  EXPECT_EQ(base.size(), 64u);
  EXPECT_EQ(base.find_first_not_of("0123456789abcdef"), std::string::npos);

  // The exact buffer: tag, 4-byte name length, name, 4-byte value length, value.
  MessageBuilder small;
  small.group(printerGroup)
      .keyword("sides-default", "one-sided")
      .keyword("", "x")
      .keyword("printer-state", "ignored");
  // The explicit lengths are needed because the literals contain zero bytes, at which a plain C
  // string would end. 0x0d is 13, the length of "sides-default", and 9 is the length of
  // "one-sided". The second value is hashed with its empty name, and printer-state adds nothing.
  std::string buffer = std::string("\x44\0\0\0\x0d", 5) + "sides-default" +
                       std::string("\0\0\0\x09", 4) + "one-sided" +
                       std::string("\x44\0\0\0\0\0\0\0\x01", 9) + "x";
  EXPECT_EQ(id(small), hexDigest(asBytes(buffer)));

  // Nothing taken: SHA-256 of no bytes.
  MessageBuilder none;
  none.group(printerGroup).keyword("printer-state-reasons", "none");
  EXPECT_EQ(id(none), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

  // States, levels, header, groups and document leave it unchanged.
  auto same = printerBase();
  // Both messages come down to the same two hashed values, A4 and then letter, each under the name
  // media-supported. The printer name and the state reason do not count, nor does the group an
  // attribute stands in, so the job group on the other side makes no difference.
  same.text(nameWithoutLanguage, "printer-name", "Renamed")
      .keyword("printer-state-reasons", "media-empty")
      .keyword("media-supported", "iso_a4_210x297mm")
      .group(printerGroup)
      .keyword("", "na_letter_8.5x11in")  // delimiter ends the attribute: not taken
      .keyword("media-supported", "na_letter_8.5x11in");
  auto sameish = printerBase();
  sameish.keyword("media-supported", "iso_a4_210x297mm")
      .group(jobGroup)
      .keyword("media-supported", "na_letter_8.5x11in");
  EXPECT_EQ(id(same), id(sameish));

  // Builds the sample anew, changes a copy of the message and returns its ID, so the variants are
  // independent of each other.
  auto variant = [&](auto change) {
    auto b = configurationSample();
    IPPMessage m = b.message();
    change(m);
    return PrinterAttributes{m}.configurationID();
  };
  EXPECT_EQ(variant([](IPPMessage& m) {
              m.header[7] = 9;
              m.document = {1, 2};
            }),
            base);
  EXPECT_EQ(variant([](IPPMessage& m) { m.parts[4].value = toBytes("media-empty"); }), base);
  EXPECT_EQ(variant([](IPPMessage& m) { m.parts[9].value = test::be32(5); }), base);
  EXPECT_NE(variant([](IPPMessage& m) { m.parts[6].value = toBytes("iso_a5_148x210mm"); }), base);
  // Swapping the two media values keeps the set but changes the ID: the order of values counts.
  EXPECT_NE(variant([](IPPMessage& m) { std::swap(m.parts[5].value, m.parts[6].value); }), base);
  EXPECT_NE(variant([](IPPMessage& m) { m.parts[8].value = toBytes("Example Inkjet"); }), base);
  EXPECT_NE(variant([](IPPMessage& m) { m.parts[10].value = {0x00}; }), base);
}

// "color" among the print color modes is enough. Otherwise color-supported decides, and it must be
// exactly one byte 0x01: the two-byte value {0x01, 0x00} does not count as true. A printer that
// reports neither attribute is treated as not printing in color.
TEST(PrinterAttributes, Color) {
  auto color = [](MessageBuilder b) { return PrinterAttributes{b.message()}.color(); };
  EXPECT_TRUE(color(
      printerBase().keyword("print-color-mode-supported", "monochrome").keyword("", "color")));
  EXPECT_FALSE(color(printerBase()
                         .keyword("print-color-mode-supported", "monochrome")
                         .raw(boolean, "color-supported", {0x00})));
  EXPECT_TRUE(color(printerBase().raw(boolean, "color-supported", {0x01})));
  EXPECT_FALSE(color(printerBase().raw(boolean, "color-supported", {0x01, 0x00})));
  EXPECT_FALSE(color(printerBase()));
}

TEST(PrinterAttributes, Supplies) {
  auto b = printerBase();
  // The first name opens marker-names and the others continue it with an empty name, giving five
  // values in one attribute.
  for (auto name : {"Black", "Cyan", "Magenta", "Yellow", " mc "}) {
    b.text(nameWithoutLanguage, std::string_view(name) == "Black" ? "marker-names" : "", name);
  }
  // The marker lists are matched by position. With five names but two levels and two colors,
  // entries 2 to 4 get no percentage and no color instead of being dropped. A level of 0 is a real
  // value and differs from a missing one.
  b.integer("marker-levels", 0).integer("", 100);
  b.keyword("marker-colors", "#000000").keyword("", "#00FFFF");
  b.keyword("marker-types", "toner")
      .keyword("", "ink-cartridge")
      .keyword("", "ink")
      .keyword("", "ink")
      .keyword("", "waste-ink");
  auto supplies = PrinterAttributes{b.message()}.supplies();
  ASSERT_EQ(supplies.size(), 5u);
  EXPECT_EQ(supplies[0], (PrinterSupply{0, "Black", "#000000", 0, false}));
  EXPECT_EQ(supplies[1], (PrinterSupply{1, "Cyan", "#00FFFF", 100, false}));
  EXPECT_EQ(supplies[2], (PrinterSupply{2, "Magenta", std::nullopt, std::nullopt, false}));
  EXPECT_FALSE(supplies[3].percent);
  EXPECT_TRUE(supplies[4].waste);
  EXPECT_EQ(supplies[4].displayName(), "Resttintenbehälter");
  // The German label needs both the waste flag and this name. Without the flag the name comes back
  // unchanged, blanks included, and a waste supply with another name keeps its own.
  PrinterSupply notWaste = supplies[4];
  notWaste.waste = false;
  EXPECT_EQ(notWaste.displayName(), " mc ");
  PrinterSupply wasteOther{0, "Waste", std::nullopt, std::nullopt, true};
  EXPECT_EQ(wasteOther.displayName(), "Waste");

  auto levels = printerBase();
  // Without names the levels alone produce supplies, numbered from 1 while id starts at 0. The 40
  // levels added here are cut to 32. 101, -2, -1 and -3 lie outside 0 to 100 and leave the
  // percentage unset, but they still take up places 0 to 3, so 50 stays at index 4.
  levels.integer("marker-levels", 101);
  for (int level : {-2, -1, -3, 50}) levels.integer("", level);
  for (int i = 0; i < 35; ++i) levels.integer("", 10);
  auto many = PrinterAttributes{levels.message()}.supplies();
  ASSERT_EQ(many.size(), 32u);
  EXPECT_EQ(many[0].name, "Füllstand 1");
  EXPECT_EQ(many[31].name, "Füllstand 32");
  EXPECT_EQ(many[31].id, 31);
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(many[i].percent) << i;
  EXPECT_EQ(many[4].percent, 50);

  // Colors alone do not make a supply.
  EXPECT_TRUE(PrinterAttributes{printerBase().keyword("marker-colors", "#000").message()}
                  .supplies()
                  .empty());
}

}  // namespace
}  // namespace kv
