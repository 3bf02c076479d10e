// The Create-Job request the printer bridge builds, read back without a
// scheduler: KVCopyPreparedPrintJob hands out exactly the bytes that
// KVCreatePrintJobWithSettings would post.
#include <cups/cups.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "printing/PrinterBridge.h"
#include "records/IPPMessage.h"

namespace kv {
namespace {

using Part = IPPMessage::Part;

// Wraps the parts as a complete IPP message, with the job group's delimiter put in front so that
// the attributes count as job attributes. The list is taken by value because its parts are moved
// out.
Bytes jobTemplate(std::vector<Part> parts) {
  IPPMessage message;
  // IPP version 2.0, an operation code of zero and request id 1.
  message.header = {0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01};
  message.parts.push_back(Part::delimiter(ipptag::jobGroup));
  for (auto& part : parts) message.parts.push_back(std::move(part));
  return message.encoded();
}

// IPP integers are four bytes, most significant first, so 101 becomes 00 00 00 65. The cast to
// unsigned makes the shifts work on the plain bit pattern, also for a negative value.
Part integer(const char* name, std::int32_t value) {
  auto v = static_cast<std::uint32_t>(value);
  return Part::attribute(
      ipptag::integer, toBytes(name),
      Bytes{std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)});
}

// The prepared request, or nothing when the bridge refuses it (length 0 then).
std::optional<Bytes> prepared(const char* printer, const char* title, int copies, const char* sides,
                              const char* media, const char* color,
                              const std::optional<Bytes>& settings = {}) {
  // Starts at -1 so that the check for 0 below passes only if the bridge itself writes the length
  // on refusal.
  std::int32_t length = -1;
  std::uint8_t* bytes = KVCopyPreparedPrintJob(
      printer, title, copies, sides, media, color, settings ? settings->data() : nullptr,
      settings ? static_cast<std::int32_t>(settings->size()) : 0, &length);
  if (!bytes) {
    EXPECT_EQ(length, 0);
    return std::nullopt;
  }
  // The bytes are copied first, since the bridge's buffer has to be given back with KVFreeBytes.
  Bytes result(bytes, bytes + length);
  KVFreeBytes(bytes);
  return result;
}

// "group name=value" for every part after the charset and language, values
// shown as text except integers.
std::vector<std::string> describe(const IPPMessage& message) {
  std::vector<std::string> lines;
  // A delimiter gives no line of its own; its tag becomes the number in front of every following
  // attribute until the next delimiter, 1 for operation attributes and 2 for job attributes.
  std::uint8_t group = 0;
  for (const auto& part : message.parts) {
    if (part.isDelimiter()) {
      group = part.tag;
      continue;
    }
    std::string name = toString(part.name);
    if (name == "attributes-charset" || name == "attributes-natural-language") continue;
    std::string value = toString(part.value);
    if (part.tag == ipptag::integer) {
      std::uint32_t v = 0;
      // Reverses the byte order used by integer(): 00 00 00 02 is folded back into 2.
      for (auto byte : part.value) v = v << 8 | byte;
      value = std::to_string(std::int32_t(v));
    }
    lines.push_back(std::to_string(group) + " " + name + "=" + value);
  }
  return lines;
}

TEST(PreparedPrintJob, TheRequestWithTheBasicOptions) {
  auto bytes = prepared("Buero Laser", "Rechnung März", 2, "two-sided-long-edge",
                        "iso_a4_210x297mm", "monochrome");
  ASSERT_TRUE(bytes);
  auto message = IPPMessage::parse(*bytes);
  EXPECT_EQ(message.encoded(), *bytes) << "one whole message, nothing after it";
  EXPECT_EQ(message.header[2], 0x00);
  EXPECT_EQ(message.header[3], 0x05);  // Create-Job
  // Comparing the whole list also fixes the order and shows that no further attribute is sent. The
  // user name is asked from CUPS, as it depends on who runs the test.
  EXPECT_EQ(describe(message), (std::vector<std::string>{
                                   "1 printer-uri=ipp://localhost/printers/Buero%20Laser",
                                   std::string("1 requesting-user-name=") + cupsUser(),
                                   "1 job-name=Rechnung März",
                                   "2 copies=2",
                                   "2 sides=two-sided-long-edge",
                                   "2 media=iso_a4_210x297mm",
                                   "2 print-color-mode=monochrome",
                               }));
  // Empty and absent basic options send nothing.
  bytes = prepared("q", "t", 1, "", nullptr, "");
  ASSERT_TRUE(bytes);
  EXPECT_EQ(describe(IPPMessage::parse(*bytes)),
            (std::vector<std::string>{"1 printer-uri=ipp://localhost/printers/q",
                                      std::string("1 requesting-user-name=") + cupsUser(),
                                      "1 job-name=t", "2 copies=1"}));
}

TEST(PreparedPrintJob, TemplateAttributesReplaceTheBasicOptions) {
  // Each template entry meets a basic option: sides and copies by the same name, media-col by
  // displacing media. The members of the collection have empty names, so they show up as "2 =main"
  // and the like.
  Bytes settings = jobTemplate({
      Part::attribute(ipptag::keyword, "sides", "two-sided-short-edge"),
      Part::attribute(ipptag::begCollection, "media-col", ""),
      Part::attribute(ipptag::memberAttrName, "", "media-source"),
      Part::attribute(ipptag::keyword, "", "main"),
      Part::attribute(ipptag::endCollection, "", ""),
      integer("copies", 3),
  });
  auto bytes = prepared("q", "t", 1, "one-sided", "na_letter_8.5x11in", "color", settings);
  ASSERT_TRUE(bytes);
  auto lines = describe(IPPMessage::parse(*bytes));
  // The template has no colour mode, so that basic option stays and comes first; the template's
  // attributes follow in their own order.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "1 printer-uri=ipp://localhost/printers/q",
                       std::string("1 requesting-user-name=") + cupsUser(),
                       "1 job-name=t",
                       "2 print-color-mode=color",
                       "2 sides=two-sided-short-edge",
                       "2 media-col=",
                       "2 =media-source",
                       "2 =main",
                       "2 =",
                       "2 copies=3",
                   }));
}

TEST(PreparedPrintJob, RefusalsGiveNothing) {
  // The trailing and cut cases are this template with one byte more or less. It is accepted itself
  // at the end of the test, so the changed byte is what gets them refused.
  Bytes good = jobTemplate({Part::attribute(ipptag::keyword, "sides", "one-sided")});
  Bytes trailing = good;
  trailing.push_back(0);
  std::vector<std::pair<const char*, std::optional<Bytes>>> settingsCases = {
      {"an attribute outside the admitted names",
       jobTemplate({Part::attribute(ipptag::keyword, "job-hold-until", "indefinite")})},
      {"a trailing byte", trailing},
      {"a cut message", Bytes(good.begin(), good.end() - 1)},
      {"template copies 101", jobTemplate({integer("copies", 101)})},
  };
  for (const auto& [what, settings] : settingsCases) {
    EXPECT_FALSE(prepared("q", "t", 1, "", "", "", settings)) << what;
  }
  EXPECT_FALSE(prepared("q", "t", 0, "", "", ""));
  EXPECT_FALSE(prepared("q", "t", 101, "", "", ""));
  EXPECT_FALSE(prepared(nullptr, "t", 1, "", "", ""));
  EXPECT_FALSE(prepared("q", nullptr, 1, "", "", ""));
  // The printer name may have 255 characters, but not 256.
  EXPECT_FALSE(prepared(std::string(256, 'q').c_str(), "t", 1, "", "", ""));
  EXPECT_TRUE(prepared(std::string(255, 'q').c_str(), "t", 1, "", "", ""));
  std::int32_t length = -1;
  // Called directly because prepared() passes length 0 whenever it has no settings, and so can't
  // pair a null pointer with a length of 5.
  EXPECT_EQ(KVCopyPreparedPrintJob("q", "t", 1, "", "", "", nullptr, 5, &length), nullptr);
  EXPECT_EQ(length, 0);
  EXPECT_TRUE(prepared("q", "t", 1, "", "", "", good));
}

}  // namespace
}  // namespace kv
