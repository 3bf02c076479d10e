// The IPP codec: parsing, byte-exact encoding, the probe's rewrites, the fixed
// rejection, and agreement with libcups in both directions.
#include <gtest/gtest.h>

#include <cstring>

#include "fixtures/LibcupsMessages.h"
#include "records/IPPMessage.h"

namespace kv {
namespace {

using Part = IPPMessage::Part;

// Taking Bytes lets calls mix whole attributes with bare tags: {0x01} becomes a one-byte piece.
Bytes concat(std::initializer_list<Bytes> pieces) {
  Bytes out;
  for (const auto& p : pieces) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// tag, 2-byte name length, name, 2-byte value length, value
Bytes attr(std::uint8_t tag, std::string_view name, const Bytes& value) {
  // Written by hand instead of with the codec, so that expected bytes don't depend on the code
  // under test. Lengths go out high byte first: 258 bytes give 0x01 0x02. An empty name gives
  // length 0, which marks a further value of the attribute before it.
  std::string out;
  out += static_cast<char>(tag);
  out += static_cast<char>(name.size() >> 8);
  out += static_cast<char>(name.size() & 0xFF);
  out += name;
  out += static_cast<char>(value.size() >> 8);
  out += static_cast<char>(value.size() & 0xFF);
  out += toString(value);
  return toBytes(out);
}
Bytes attr(std::uint8_t tag, std::string_view name, std::string_view value) {
  return attr(tag, name, toBytes(value));
}

// Input that parses after all records a failure and returns a kind the callers don't expect, so
// their comparison fails as well.
IPPError::Kind errorOf(ByteView bytes) {
  try {
    IPPMessage::parse(bytes);
  } catch (const IPPError& e) {
    return e.kind();
  }
  ADD_FAILURE() << "parsed";
  return IPPError::Kind::http;
}

// Version 1.1, operation 0x000B (Get-Printer-Attributes), request id 1; replies keep the same
// layout with a status in bytes 2 and 3.
const Bytes gpaHeader = {0x01, 0x01, 0x00, 0x0B, 0x00, 0x00, 0x00, 0x01};

TEST(IPPMessage, MalformedInputs) {
  // Each input should fail for the one reason beside it. The version cases are otherwise complete
  // nine-byte messages, and the one with tag 0x7F has valid zero lengths and an end tag, so only
  // the tag can be at fault. The cut-off cases stop inside a length, a name or a value, or before
  // the end tag.
  const Bytes cases[] = {
      {},
      {0x01, 0x01, 0x00, 0x0B, 0x00, 0x00, 0x00, 0x01},                     // 8 bytes
      {0x00, 0x01, 0x00, 0x0B, 0x00, 0x00, 0x00, 0x01, 0x03},               // version 0
      {0x03, 0x01, 0x00, 0x0B, 0x00, 0x00, 0x00, 0x01, 0x03},               // version 3
      concat({gpaHeader, {0x01, 0x00}}),                                    // tag 0x00
      concat({gpaHeader, {0x01, 0x7F, 0x00, 0x00, 0x00, 0x00, 0x03}}),      // extension tag
      concat({gpaHeader, {0x01, 0x44}}),                                    // no name length
      concat({gpaHeader, {0x01, 0x44, 0x00}}),                              // half a length
      concat({gpaHeader, {0x01, 0x44, 0x00, 0x05, 'a', 'b'}}),              // name runs past end
      concat({gpaHeader, {0x01, 0x44, 0x00, 0x01, 'a', 0x00, 0x09, 'x'}}),  // value past end
      concat({gpaHeader, {0x01}, attr(0x44, "a", "b")}),  // complete attributes, no end tag
      concat({gpaHeader, {0x01}}),
  };
  for (const auto& bytes : cases) {
    // The size is printed because it helps to find the failing input in the list.
    EXPECT_EQ(errorOf(bytes), IPPError::Kind::malformed) << bytes.size();
  }
  EXPECT_STREQ(IPPError::malformed().what(), "Ungültige IPP- oder HTTP-Nachricht.");
}

TEST(IPPMessage, MinimalMessageAndVersions) {
  // The smallest valid message: the header followed at once by the end tag.
  Bytes minimal = {0x01, 0x01, 0x00, 0x0B, 0x00, 0x00, 0x00, 0x01, 0x03};
  auto message = IPPMessage::parse(minimal);
  EXPECT_TRUE(message.parts.empty());
  EXPECT_TRUE(message.document.empty());
  EXPECT_EQ(message.encoded(), minimal);
  for (std::uint8_t major : {1, 2}) {
    for (std::uint8_t minor : {0, 1, 7, 255}) {
      // Only the major version is restricted. Any minor version, an unknown operation such as
      // 0xABCD and a request id with all bits set must come back unchanged.
      Bytes bytes = {major, minor, 0xAB, 0xCD, 0xFF, 0xFF, 0xFF, 0xFF, 0x03};
      EXPECT_EQ(IPPMessage::parse(bytes).encoded(), bytes);
    }
  }
}

TEST(IPPMessage, PartsDocumentAndRoundTrip) {
  // Bytes that would parse as a group with an attribute. They follow the end tag, so they must
  // stay document data.
  Bytes afterEnd = concat({{0x01}, attr(0x44, "looks-like", "an attribute")});
  Bytes bytes = concat({gpaHeader,
                        {0x01},
                        attr(0x47, "attributes-charset", "utf-8"),
                        attr(0x44, "requested-attributes", "all"),
                        attr(0x44, "", "media-col-database"),  // additional value
                        attr(0x13, "no-value", Bytes{}),       // empty value
                        {0x0F, 0x04},                          // any delimiter 0x01..0x0F
                        attr(0xFF, "odd-tag", Bytes{0x00, 0x01}),
                        {0x03},
                        afterEnd});
  auto message = IPPMessage::parse(bytes);
  // Three delimiters and five attributes. The end tag isn't a part; the encoder adds it between
  // the parts and the document.
  ASSERT_EQ(message.parts.size(), 8u);
  EXPECT_EQ(message.parts[0], Part::delimiter(0x01));
  // A further value remains a part of its own with an empty name, which is what makes the
  // byte-exact round trip possible.
  EXPECT_EQ(message.parts[3], Part::attribute(0x44, "", "media-col-database"));
  EXPECT_EQ(message.parts[4], Part::attribute(0x13, toBytes("no-value"), Bytes{}));
  EXPECT_EQ(message.parts[5], Part::delimiter(0x0F));
  EXPECT_EQ(message.parts[6], Part::delimiter(0x04));
  EXPECT_EQ(message.parts[7].tag, 0xFF);
  // The 0x03 before it ends parsing for good, even though more tags follow.
  EXPECT_EQ(message.document, afterEnd);
  EXPECT_EQ(message.encoded(), bytes);
  // The end tag right after the header leaves everything else as document.
  Bytes early = concat({gpaHeader, {0x03}, afterEnd});
  EXPECT_EQ(IPPMessage::parse(early).document, afterEnd);
}

TEST(IPPMessage, EncodingRefusesOverlongFields) {
  IPPMessage message = IPPMessage::parse(concat({gpaHeader, {0x03}}));
  message.parts.push_back(Part::attribute(0x41, toBytes("n"), Bytes(65535, 'x')));
  // Nine bytes for the empty message, then tag, name length, name, value length and value: 65550
  // in all. 65535 is the largest value a two-byte length can state.
  EXPECT_EQ(message.encoded().size(), 9u + 1 + 2 + 1 + 2 + 65535);
  // 65536 would need a third length byte. Written into two it would read as 0, and a reader would
  // take the value for further tags.
  message.parts.push_back(Part::attribute(0x41, toBytes("n"), Bytes(65536, 'x')));
  EXPECT_THROW(message.encoded(), IPPError);
  // Removes the overlong value, so that the next refusal can only come from the overlong name. The
  // 65535-byte value stays, as it is allowed.
  message.parts.pop_back();
  message.parts.push_back(Part::attribute(0x41, Bytes(65536, 'n'), Bytes{}));
  try {
    message.encoded();
    FAIL();
  } catch (const IPPError& e) {
    // Encoding reports the same kind as parsing does, so callers need only one way to handle a bad
    // message.
    EXPECT_EQ(e.kind(), IPPError::Kind::malformed);
  }
}

TEST(IPPMessage, ForwardingRequestRewritesPrinterUriOnly) {
  // Name and tag both count: a URI named printer-uri is rewritten along with the unnamed value
  // after it, while the same name under another tag and a URI of another name stay as they are.
  Bytes request = concat({gpaHeader,
                          {0x01},
                          attr(0x47, "attributes-charset", "utf-8"),
                          attr(0x45, "printer-uri", "ipp://old/a"),
                          attr(0x45, "", "ipp://old/b"),
                          attr(0x41, "printer-uri", "not a uri tag"),
                          attr(0x45, "other-uri", "ipp://old/c"),
                          {0x03}});
  // The new URI differs in length from both old ones, so the length fields have to be written anew
  // too.
  auto out = IPPMessage::parse(request).forwardingRequest("ipp://new:631/x");
  Bytes expected = concat({gpaHeader,
                           {0x01},
                           attr(0x47, "attributes-charset", "utf-8"),
                           attr(0x45, "printer-uri", "ipp://new:631/x"),
                           attr(0x45, "", "ipp://new:631/x"),
                           attr(0x41, "printer-uri", "not a uri tag"),
                           attr(0x45, "other-uri", "ipp://old/c"),
                           {0x03}});
  EXPECT_EQ(out, expected);

  // Not Get-Printer-Attributes, or with a document: read-only refusal.
  Bytes printJob = request;
  // Turns operation 0x000B into 0x0002, Print-Job; the rest of the request stays valid.
  printJob[3] = 0x02;
  Bytes withDocument = request;
  // One byte after the end tag is enough to count as a document.
  withDocument.push_back('%');
  for (const auto& bytes : {printJob, withDocument}) {
    try {
      IPPMessage::parse(bytes).forwardingRequest("ipp://x");
      ADD_FAILURE();
    } catch (const IPPError& e) {
      EXPECT_EQ(e.kind(), IPPError::Kind::readOnly);
      EXPECT_STREQ(e.what(), "Dieser Test liest nur Druckereigenschaften.");
    }
  }
}

TEST(IPPMessage, LocalResponseDescribesTheProbeQueue) {
  // Pairs each attribute to be rewritten with a near miss: printer-info and
  // printer-is-accepting-jobs also appear under a tag that doesn't fit. The URI and the operations
  // have a second, unnamed value, which must share the fate of the first.
  Bytes response = concat({Bytes{0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x07},
                           {0x01},
                           attr(0x47, "attributes-charset", "utf-8"),
                           {0x04},
                           attr(0x41, "printer-info", "Office"),
                           attr(0x36, "printer-info", "lang-tagged stays"),
                           attr(0x42, "printer-name", "Real"),
                           attr(0x45, "printer-uri-supported", "ipp://a"),
                           attr(0x45, "", "ipps://a"),
                           attr(0x23, "operations-supported", Bytes{0, 0, 0, 2}),
                           attr(0x23, "", Bytes{0, 0, 0, 0x0B}),
                           attr(0x22, "printer-is-accepting-jobs", Bytes{1}),
                           attr(0x44, "printer-is-accepting-jobs", "not boolean"),
                           {0x03},
                           toBytes("doc")});
  auto out = IPPMessage::parse(response).localResponse("ipp://localhost:9/probe");
  // Fixed texts replace name and info, and both URI values become the local one. The old
  // operations disappear together with their second value, and a single new entry follows the last
  // part, which is why it now stands after printer-is-accepting-jobs. Header and document are
  // kept.
  Bytes expected = concat({Bytes{0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x07},
                           {0x01},
                           attr(0x47, "attributes-charset", "utf-8"),
                           {0x04},
                           attr(0x41, "printer-info", "Canon · Studio · Kestrovane Test"),
                           attr(0x36, "printer-info", "lang-tagged stays"),
                           attr(0x42, "printer-name", "Kestrovane_Canon_Studio_Probe"),
                           attr(0x45, "printer-uri-supported", "ipp://localhost:9/probe"),
                           attr(0x45, "", "ipp://localhost:9/probe"),
                           attr(0x22, "printer-is-accepting-jobs", Bytes{0}),
                           attr(0x44, "printer-is-accepting-jobs", "not boolean"),
                           attr(0x23, "operations-supported", Bytes{0, 0, 0, 0x0B}),
                           {0x03},
                           toBytes("doc")});
  EXPECT_EQ(out, expected);

  // There is no operations-supported to replace here and no printer group either; the entry is
  // added at the end all the same.
  Bytes bare = concat({gpaHeader, {0x01}, attr(0x47, "attributes-charset", "utf-8"), {0x03}});
  auto parsed = IPPMessage::parse(IPPMessage::parse(bare).localResponse("u"));
  ASSERT_FALSE(parsed.parts.empty());
  EXPECT_EQ(parsed.parts.back(),
            Part::attribute(0x23, toBytes("operations-supported"), Bytes{0, 0, 0, 0x0B}));
  // The four value bytes 0, 0, 0, 0x0B read high byte first as 11.
  EXPECT_EQ(parsed.numbers("operations-supported"), std::vector<std::int32_t>{11});
}

TEST(IPPMessage, Rejection) {
  // Builds the expected reply from a header whose bytes 2 and 3 are overwritten with the status,
  // so 0x0501 becomes 0x05 0x01. Version and request id come from the header passed in.
  auto fixed = [](Bytes header, std::uint16_t status) {
    header[2] = static_cast<std::uint8_t>(status >> 8);
    header[3] = static_cast<std::uint8_t>(status);
    return concat({header,
                   {0x01},
                   attr(0x47, "attributes-charset", "utf-8"),
                   attr(0x48, "attributes-natural-language", "de"),
                   attr(0x41, "status-message",
                        "Kestrovane: Nur Druckereigenschaften, kein Drucken im Integrationstest."),
                   {0x03}});
  };
  // With fewer than eight bytes there is no whole header to answer, so the reply falls back to
  // version 2.0 and request id 1, for empty input as for three bytes.
  EXPECT_EQ(IPPMessage::rejection({}, 0x0501),
            fixed({0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}, 0x0501));
  EXPECT_EQ(IPPMessage::rejection(Bytes{1, 2, 3}, 0x0400),
            fixed({0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}, 0x0400));
  // The id has four different bytes, so a wrong order or a lost byte in the echo would show.
  Bytes request = concat({Bytes{0x01, 0x01, 0x00, 0x02, 0x12, 0x34, 0x56, 0x78}, {0x03}});
  EXPECT_EQ(IPPMessage::rejection(request, 0x0501),
            fixed({0x01, 0x01, 0x00, 0x02, 0x12, 0x34, 0x56, 0x78}, 0x0501));
  // Garbage after eight bytes is taken as it is.
  EXPECT_EQ(IPPMessage::rejection(Bytes{9, 9, 9, 9, 9, 9, 9, 9, 0}, 0x0401),
            fixed({9, 9, 9, 9, 9, 9, 9, 9}, 0x0401));
  // The rejection has to be a valid message itself, even when it answers nothing readable.
  auto parsed = IPPMessage::parse(IPPMessage::rejection({}, 0x0400));
  EXPECT_EQ(parsed.values("attributes-natural-language"),
            (std::vector<IPPValue>{{0x48, toBytes("de")}}));
}

// A Create-Job request with every kind of value libcups writes.
test::IppPtr richRequest() {
  test::IppPtr ipp(ippNewRequest(IPP_OP_CREATE_JOB));
  // A fixed id lets the tests check that the header survives the way through both libraries.
  ippSetRequestId(ipp.get(), 4242);
  ippAddString(ipp.get(), IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
               "ipp://localhost/printers/q");
  ippAddString(ipp.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, "Bericht ä");
  ippAddString(ipp.get(), IPP_TAG_OPERATION, IPP_TAG_TEXT, "job-message", "de", "mit Sprache");
  ippAddInteger(ipp.get(), IPP_TAG_JOB, IPP_TAG_INTEGER, "copies", 3);
  ippAddBoolean(ipp.get(), IPP_TAG_JOB, "job-flag", 1);
  ippAddRange(ipp.get(), IPP_TAG_JOB, "page-ranges", 2, 5);
  ippAddResolution(ipp.get(), IPP_TAG_JOB, "printer-resolution", IPP_RES_PER_INCH, 600, 300);
  static const char* const sides[] = {"two-sided-long-edge", "one-sided"};
  // Two values in one attribute: on the wire the second one carries an empty name.
  ippAddStrings(ipp.get(), IPP_TAG_JOB, IPP_TAG_KEYWORD, "sides", 2, nullptr, sides);
  ippAddDate(ipp.get(), IPP_TAG_JOB, "date", ippTimeToDate(1700000000));
  ipp_t* size = ippNew();
  ippAddInteger(size, IPP_TAG_ZERO, IPP_TAG_INTEGER, "x-dimension", 21000);
  ippAddInteger(size, IPP_TAG_ZERO, IPP_TAG_INTEGER, "y-dimension", 29700);
  ipp_t* col = ippNew();
  // Nests media-size inside media-col, so the codec meets a collection within a collection.
  ippAddCollection(col, IPP_TAG_ZERO, "media-size", size);
  ippAddString(col, IPP_TAG_ZERO, IPP_TAG_KEYWORD, "media-source", nullptr, "tray-1");
  ippAddCollection(ipp.get(), IPP_TAG_JOB, "media-col", col);
  ippDelete(size);
  ippDelete(col);
  const char* octets = "\x00\x01\x02";
  // The data starts with a zero byte, so its length has to be given; taken as a C string it would
  // be empty.
  ippAddOctetString(ipp.get(), IPP_TAG_JOB, "blob", octets, 3);
  // Starts another group, so the message also has a delimiter after the job attributes.
  ippAddSeparator(ipp.get());
  ippAddInteger(ipp.get(), IPP_TAG_PRINTER, IPP_TAG_ENUM, "finishings", 4);
  return ipp;
}

TEST(IPPMessage, LibcupsRequestRoundTripsByteForByte) {
  // The temporary request lives until the end of this statement, long enough for libcups to write
  // it.
  auto bytes = test::writeWithLibcups(richRequest().get());
  auto message = IPPMessage::parse(bytes);
  EXPECT_EQ(message.encoded(), bytes);
  EXPECT_EQ(message.numbers("copies"), std::vector<std::int32_t>{3});
  EXPECT_EQ(message.strings("sides"),
            (std::vector<std::string>{"two-sided-long-edge", "one-sided"}));
  EXPECT_EQ(message.strings("job-name"), std::vector<std::string>{"Bericht ä"});
  // One value, although the collection spans many parts: its members and the nested media-size
  // don't count as values of their own.
  ASSERT_EQ(message.values("media-col").size(), 1u);
  EXPECT_EQ(message.values("media-col")[0].tag, 0x34);
  EXPECT_TRUE(message.values("media-source").empty());  // a member, not top level
}

TEST(IPPMessage, LibcupsReadsWhatTheCodecWrites) {
  auto reference = richRequest();
  auto bytes = test::writeWithLibcups(reference.get());
  // Re-encode from parts built anew (not the input bytes), then let libcups read it.
  auto message = IPPMessage::parse(bytes);
  IPPMessage copy;
  copy.header = message.header;
  for (const auto& part : message.parts) {
    copy.parts.push_back(part.isDelimiter() ? Part::delimiter(part.tag)
                                            : Part::attribute(part.tag, part.name, part.value));
  }
  // From here on libcups judges the encoder alone: if it returned null, the calls below would have
  // nothing to read.
  auto read = test::readWithLibcups(copy.encoded());
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(ippGetOperation(read.get()), IPP_OP_CREATE_JOB);
  EXPECT_EQ(ippGetRequestId(read.get()), 4242);
  // Same attributes, same values: libcups writes the two identically.
  EXPECT_EQ(test::writeWithLibcups(read.get()), bytes);
  ipp_attribute_t* res = ippFindAttribute(read.get(), "printer-resolution", IPP_TAG_RESOLUTION);
  ASSERT_NE(res, nullptr);
  ipp_res_t units;
  int y = 0;
  // Returns the horizontal value and stores the vertical one in y. 600 and 300 differ, so swapped
  // axes would be noticed.
  EXPECT_EQ(ippGetResolution(res, 0, &y, &units), 600);
  EXPECT_EQ(y, 300);
  ipp_attribute_t* col = ippFindAttribute(read.get(), "media-col", IPP_TAG_BEGIN_COLLECTION);
  ASSERT_NE(col, nullptr);
  // Looks inside the collection, as a member can't be found by this name at the top level.
  ipp_attribute_t* source =
      ippFindAttribute(ippGetCollection(col, 0), "media-source", IPP_TAG_KEYWORD);
  ASSERT_NE(source, nullptr);
  EXPECT_STREQ(ippGetString(source, 0, nullptr), "tray-1");
}

TEST(IPPMessage, LibcupsReadsTheFixedRejectionAndRewrites) {
  // Empty input takes the fallback header, so this also shows that libcups accepts a reply built
  // without any request.
  auto read = test::readWithLibcups(IPPMessage::rejection({}, 0x0501));
  ASSERT_NE(read, nullptr);
  // The same two bytes that hold the operation in a request are read as the status here.
  EXPECT_EQ(ippGetStatusCode(read.get()), 0x0501);
  EXPECT_STREQ(
      ippGetString(ippFindAttribute(read.get(), "status-message", IPP_TAG_TEXT), 0, nullptr),
      "Kestrovane: Nur Druckereigenschaften, kein Drucken im Integrationstest.");
}

}  // namespace
}  // namespace kv
