// The codec and the job-template contract against a real scheduler and a real
// IPP Everywhere printer (the shared CUPS fixture).
#include <gtest/gtest.h>

#include <functional>

#include "fixtures/CupsFixture.h"
#include "fixtures/LibcupsMessages.h"
#include "records/PrinterAttributes.h"
#include "records/PrinterJobSettings.h"
#include "records/TransferError.h"

namespace kv {
namespace {

using test::IppPtr;

// One scheduler serves the whole suite, since starting it per test would be slow. The members are
// static because the suite hooks are; tests that change a queue must put it back, as the next test
// sees the same one.
class IppWithCups : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    cups_ = new test::CupsFixture();
    // The scheduler must run before queues can be added. The returned names are what the tests
    // later pass back to the fixture to reach each queue.
    cups_->start();
    everywhere_ = cups_->addEverywhereQueue();
    file_ = cups_->addFileQueue();
  }
  static void TearDownTestSuite() {
    delete cups_;
    cups_ = nullptr;
  }
  static test::CupsFixture* cups_;
  static std::string everywhere_, file_;
};
test::CupsFixture* IppWithCups::cups_ = nullptr;
std::string IppWithCups::everywhere_, IppWithCups::file_;

// libcups' own serialisation of what libcups reads from bytes.
Bytes libcupsRewrite(const Bytes& bytes) {
  auto read = test::readWithLibcups(bytes);
  // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that returns
  // a value. The empty result keeps the caller going, and the failure is already recorded.
  EXPECT_NE(read, nullptr);
  return read ? test::writeWithLibcups(read.get()) : Bytes{};
}

// Parses, checks the byte-exact round trip, and checks that libcups reads what
// our encoder writes (from freshly built parts) as the same attributes.
void checkRoundTrip(const Bytes& bytes, const std::string& what) {
  // Failures below carry this label, which tells the several calls from one test apart.
  SCOPED_TRACE(what);
  // Eight header bytes and the end tag make nine, so a message of that size would hold no
  // attributes and prove nothing.
  ASSERT_GT(bytes.size(), 9u);
  auto message = IPPMessage::parse(bytes);
  EXPECT_EQ(message.encoded(), bytes);
  IPPMessage rebuilt;
  rebuilt.header = message.header;
  for (const auto& part : message.parts) {
    // A delimiter has only a tag, while an attribute also carries name and value. Building both
    // through the factories keeps the parsed input bytes from being handed straight back by the
    // encoder.
    rebuilt.parts.push_back(part.isDelimiter()
                                ? IPPMessage::Part::delimiter(part.tag)
                                : IPPMessage::Part::attribute(part.tag, part.name, part.value));
  }
  rebuilt.document = message.document;
  Bytes ours = rebuilt.encoded();
  // Both sides pass through libcups, so this compares what libcups understood from our encoding
  // with what it understood from the original.
  EXPECT_EQ(libcupsRewrite(ours), libcupsRewrite(bytes));
  // Spot checks of our readers against libcups.
  auto read = test::readWithLibcups(ours);
  ASSERT_NE(read, nullptr);
  for (auto name : {"printer-name", "printer-make-and-model", "printer-uri-supported",
                    "document-format-supported", "media-supported", "sides-supported"}) {
    // Stays empty when libcups doesn't find the name, so our reader must then give an empty list
    // as well. File queue and printer needn't have the same attributes.
    std::vector<std::string> expected;
    if (auto* attr = ippFindAttribute(read.get(), name, IPP_TAG_ZERO)) {
      for (int i = 0; i < ippGetCount(attr); ++i)
        expected.push_back(ippGetString(attr, i, nullptr));
    }
    EXPECT_EQ(message.strings(name), expected) << name;
  }
  auto* state = ippFindAttribute(read.get(), "printer-state", IPP_TAG_ENUM);
  ASSERT_NE(state, nullptr);
  // libcups reads the bytes we encoded while our side reads the original message, so a slip in
  // either direction shows up as a difference.
  EXPECT_EQ(message.numbers("printer-state"), std::vector<std::int32_t>{ippGetInteger(state, 0)});
}

TEST_F(IppWithCups, RealMessagesRoundTripByteForByte) {
  checkRoundTrip(cups_->queueAttributes(everywhere_), "scheduler, everywhere queue");
  checkRoundTrip(cups_->queueAttributes(file_), "scheduler, file queue");
  checkRoundTrip(cups_->printerAttributes(everywhere_), "virtual printer");
  // Requests go through the codec too, not only replies; this one has an operation code where the
  // replies have a status.
  auto request = test::CupsFixture::getPrinterAttributesRequest(cups_->printerURI(everywhere_));
  EXPECT_EQ(IPPMessage::parse(request).encoded(), request);
  // A media-col-database from the printer is one value per entry.
  auto printer = IPPMessage::parse(cups_->printerAttributes(everywhere_));
  auto database = printer.values("media-col-database");
  ASSERT_FALSE(database.empty());
  // If members of a collection leaked out as values of their own, other tags would turn up in this
  // list.
  for (const auto& v : database) EXPECT_EQ(v.tag, ipptag::begCollection);
  EXPECT_TRUE(PrinterAttributes{printer}.color());
}

TEST_F(IppWithCups, ForwardedRequestIsServedByThePrinter) {
  // The URI names a queue the printer doesn't know. The request can only be answered because
  // forwardingRequest puts the printer's own URI in its place.
  auto request = IPPMessage::parse(
      test::CupsFixture::getPrinterAttributesRequest("ipp://localhost/printers/elsewhere"));
  Bytes forwarded = request.forwardingRequest(cups_->printerURI(everywhere_));
  auto reply = IPPMessage::parse(cups_->postToPrinter(everywhere_, forwarded));
  // Bytes 2 and 3 hold the status in a reply, high byte first, where a request holds the
  // operation.
  EXPECT_EQ(reply.header[2], 0x00);
  EXPECT_EQ(reply.header[3], 0x00);  // successful-ok
  auto local = IPPMessage::parse(reply.localResponse("ipp://localhost:1/probe"));
  EXPECT_EQ(local.strings("printer-name"),
            std::vector<std::string>{"Kestrovane_Canon_Studio_Probe"});
  // 11 is 0x000B, Get-Printer-Attributes: whatever the printer offers, the local copy admits only
  // reading.
  EXPECT_EQ(local.numbers("operations-supported"), std::vector<std::int32_t>{11});
  EXPECT_NE(test::readWithLibcups(local.encoded()), nullptr);
}

TEST_F(IppWithCups, ConfigurationIDFollowsQueueDefaults) {
  // Fetches the attributes anew on each call, so a change made with lpadmin in between is seen.
  auto id = [&] {
    return PrinterAttributes{IPPMessage::parse(cups_->queueAttributes(everywhere_))}
        .configurationID();
  };
  std::string first = id();
  // Two separate fetches must agree, so the ID can't take in anything that differs from one reply
  // to the next.
  EXPECT_EQ(id(), first);
  cups_->lpadmin({"-p", everywhere_, "-o", "sides-default=two-sided-long-edge"});
  std::string changed = id();
  EXPECT_NE(changed, first);
  EXPECT_EQ(id(), changed);
  // Removing the queue default again restores the queue as it was.
  cups_->lpadmin({"-p", everywhere_, "-R", "sides-default"});
  // Getting the first ID back shows that it follows from the current settings and not from how
  // often they were changed.
  EXPECT_EQ(id(), first);
}

// A Create-Job request as an application's CUPS would send it, written by libcups.
IPPMessage createJob(const std::function<void(ipp_t*)>& attributes) {
  IppPtr ipp(ippNewRequest(IPP_OP_CREATE_JOB));
  ippAddString(ipp.get(), IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
               "ipp://127.0.0.1:18640/ipp/print");
  ippAddString(ipp.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "anna");
  ippAddString(ipp.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, "Bericht");
  // The callback runs after the operation attributes are in place, so job attributes it adds
  // follow them as a group of their own. The result is parsed from libcups' bytes, just as a
  // received request would be.
  attributes(ipp.get());
  return IPPMessage::parse(test::writeWithLibcups(ipp.get()));
}

void addKeyword(ipp_t* ipp, const char* name, const std::string& value,
                ipp_tag_t group = IPP_TAG_JOB) {
  ippAddString(ipp, group, IPP_TAG_KEYWORD, name, nullptr, value.c_str());
}

// media-col holding depth collections in all.
void addNestedMediaCol(ipp_t* ipp, int depth) {
  // Built from the inside out. For depth 2 the loop runs once: the collection with x-dimension is
  // wrapped as media-size, and that wrapper becomes media-col, which makes two. For depth 1 the
  // loop is skipped and media-col holds x-dimension directly.
  ipp_t* inner = ippNew();
  ippAddInteger(inner, IPP_TAG_ZERO, IPP_TAG_INTEGER, "x-dimension", 21000);
  for (int level = 1; level < depth; ++level) {
    ipp_t* outer = ippNew();
    ippAddCollection(outer, IPP_TAG_ZERO, "media-size", inner);
    // ippAddCollection keeps its own reference, so this gives up only ours and the nested
    // collection lives on in outer.
    ippDelete(inner);
    inner = outer;
  }
  ippAddCollection(ipp, IPP_TAG_JOB, "media-col", inner);
  ippDelete(inner);
}

// finishings-col with a finishing-template of n bytes: a template of 62 + n bytes.
void addFinishings(ipp_t* ipp, std::size_t n) {
  // The 62 bytes are 8 for the header, 1 for the job group tag, 19 to open finishings-col, 23 for
  // the member name, 5 for the value's tag and lengths, 5 to close the collection and 1 for the
  // end tag. Operation attributes don't count, as the template leaves them out.
  ipp_t* col = ippNew();
  ippAddString(col, IPP_TAG_ZERO, IPP_TAG_KEYWORD, "finishing-template", nullptr,
               std::string(n, 'f').c_str());
  ippAddCollection(ipp, IPP_TAG_JOB, "finishings-col", col);
  ippDelete(col);
}

// Turns the outcome into text so that cases can be compared in one line: empty means accepted, and
// the "IPP:" prefix marks a malformed message as opposed to a setting that was refused.
std::string refusal(const IPPMessage& request, const PrinterCapability& capability) {
  try {
    PrinterJobSettings::options(request, capability);
  } catch (const TransferError& e) {
    return e.what();
  } catch (const IPPError& e) {
    return std::string("IPP:") + e.what();
  }
  return "";
}

TEST_F(IppWithCups, JobTemplatesCheckedAgainstTheFixturePrinter) {
  PrinterCapability capability;
  capability.name = everywhere_;
  capability.ipp = cups_->queueAttributes(everywhere_);
  // With this version set, the extended attributes below are allowed; the end of the test clears
  // it and the same request is refused.
  capability.settingsVersion = 2;

  // An admitted request: basic fields, media-col and extended attributes.
  auto request = createJob([](ipp_t* ipp) {
    ippAddInteger(ipp, IPP_TAG_JOB, IPP_TAG_INTEGER, "copies", 2);
    addKeyword(ipp, "sides", "two-sided-long-edge");
    addKeyword(ipp, "print-color-mode", "monochrome");
    addKeyword(ipp, "media-source", "main");
    addKeyword(ipp, "output-bin", "face-up");
    ippAddInteger(ipp, IPP_TAG_JOB, IPP_TAG_ENUM, "print-quality", 5);
    addKeyword(ipp, "job-hold-until", "no-hold");  // not admitted
    addNestedMediaCol(ipp, 2);
    addKeyword(ipp, "media", "iso_a3_297x420mm");  // not supported, but media-col skips it
  });
  auto options = PrinterJobSettings::options(request, capability);
  EXPECT_EQ(options.copies, 2);
  EXPECT_EQ(options.sides, "two-sided-long-edge");
  EXPECT_EQ(options.color, "monochrome");
  // Skipping the check doesn't drop the value: the media keyword is still reported as requested.
  EXPECT_EQ(options.media, "iso_a3_297x420mm");
  ASSERT_TRUE(options.jobTemplate);
  auto made = IPPMessage::parse(*options.jobTemplate);
  EXPECT_TRUE(made.values("job-hold-until").empty());
  // job-name belongs to the operation group, so it has no place in the template.
  EXPECT_TRUE(made.values("job-name").empty());
  EXPECT_EQ(made.values("media-col").size(), 1u);
  EXPECT_EQ(made.numbers("print-quality"), std::vector<std::int32_t>{5});
  // The template re-made from itself is the same bytes, and it checks out.
  EXPECT_EQ(PrinterJobSettings::makeTemplate(made), options.jobTemplate);
  EXPECT_NO_THROW(options.validate());
  // libcups reads the template as a Create-Job with the job attributes.
  auto read = test::readWithLibcups(*options.jobTemplate);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(ippGetOperation(read.get()), IPP_OP_CREATE_JOB);
  EXPECT_NE(ippFindAttribute(read.get(), "media-col", IPP_TAG_BEGIN_COLLECTION), nullptr);

  // Collections 8 deep pass, 9 deep are malformed.
  auto nested = [&](int depth) {
    return refusal(createJob([&](ipp_t* ipp) { addNestedMediaCol(ipp, depth); }), capability);
  };
  EXPECT_EQ(nested(8), "");
  EXPECT_EQ(nested(9), "IPP:Ungültige IPP- oder HTTP-Nachricht.");

  // 4096 bytes of template pass, 4097 are too many.
  auto sized = [&](std::size_t n) { return createJob([&](ipp_t* ipp) { addFinishings(ipp, n); }); };
  // 62 + 4034 = 4096, exactly the limit; one more byte in the next call gives 4097.
  auto exact = PrinterJobSettings::options(sized(4034), capability);
  ASSERT_TRUE(exact.jobTemplate);
  EXPECT_EQ(exact.jobTemplate->size(), 4096u);
  EXPECT_EQ(refusal(sized(4035), capability), "Zu viele Druckeinstellungen.");

  // Attributes outside the job group are read for the basic fields and checks
  // but never travel in the template.
  auto outside = createJob([](ipp_t* ipp) {
    ippAddInteger(ipp, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "copies", 3);
    addKeyword(ipp, "media-source", "main", IPP_TAG_OPERATION);
    // Ends the operation group, so that "sides" lands in a printer group of its own.
    ippAddSeparator(ipp);
    addKeyword(ipp, "sides", "one-sided", IPP_TAG_PRINTER);
  });
  auto outsideOptions = PrinterJobSettings::options(outside, capability);
  EXPECT_EQ(outsideOptions.copies, 3);
  // Without a single job attribute there is no template at all, not an empty one.
  EXPECT_FALSE(outsideOptions.jobTemplate);
  auto outsideBad =
      createJob([](ipp_t* ipp) { addKeyword(ipp, "output-bin", "face-down", IPP_TAG_OPERATION); });
  // An unsupported value is refused even from the operation group, although it would never reach
  // the template.
  EXPECT_EQ(refusal(outsideBad, capability),
            "Diese Option wird vom Originaldrucker nicht unterstützt: face-down.");

  // Values the fixture's printer does not support.
  const std::string setting = "Diese Druckeinstellung wird vom Originaldrucker nicht unterstützt: ";
  // Media and colour mode are refused with the first text, the remaining keyword options with this
  // one.
  const std::string option = "Diese Option wird vom Originaldrucker nicht unterstützt: ";
  // An empty expected text means the request must be accepted.
  struct Case {
    std::function<void(ipp_t*)> attributes;
    std::string expected;
  };
  const Case cases[] = {
      {[](ipp_t* ipp) { addKeyword(ipp, "media", "iso_a3_297x420mm"); },
       setting + "iso_a3_297x420mm."},
      {[](ipp_t* ipp) { addKeyword(ipp, "media", "iso_a5_148x210mm"); }, ""},
      {[](ipp_t* ipp) { addKeyword(ipp, "print-color-mode", "process-monochrome"); },
       setting + "process-monochrome."},
      {[](ipp_t* ipp) { addKeyword(ipp, "print-color-mode", "auto"); }, ""},
      {[](ipp_t* ipp) { addKeyword(ipp, "output-bin", "face-down"); }, option + "face-down."},
      {[](ipp_t* ipp) { addKeyword(ipp, "media-source", "tray-9"); }, option + "tray-9."},
      {[](ipp_t* ipp) { addKeyword(ipp, "media-type", "disc"); }, option + "disc."},
      {[](ipp_t* ipp) { addKeyword(ipp, "media-type", "labels"); }, ""},
      {[](ipp_t* ipp) { addKeyword(ipp, "print-scaling", "stretch"); }, option + "stretch."},
      {[](ipp_t* ipp) {
         // Well formed, but not among the resolutions the printer lists, so it is the support
         // check that refuses it.
         ippAddResolution(ipp, IPP_TAG_JOB, "printer-resolution", IPP_RES_PER_INCH, 4800, 4800);
       },
       "Diese Auflösung wird nicht unterstützt."},
      {[](ipp_t* ipp) { ippAddInteger(ipp, IPP_TAG_JOB, IPP_TAG_ENUM, "print-quality", 7); },
       "Diese Druckqualität wird nicht unterstützt."},
      {[](ipp_t* ipp) { ippAddInteger(ipp, IPP_TAG_JOB, IPP_TAG_INTEGER, "copies", 101); },
       "Ungültige Druckeinstellungen."},
  };
  int index = 0;
  for (const auto& c : cases) {
    // The callbacks can't be printed, so the index is what identifies a failing case.
    EXPECT_EQ(refusal(createJob(c.attributes), capability), c.expected) << "case " << index;
    ++index;
  }
  // The printer's own resolution is accepted.
  auto resolution = IPPMessage::parse(capability.ipp).values("printer-resolution-supported");
  ASSERT_FALSE(resolution.empty());
  auto sameResolution = createJob([&](ipp_t*) {});
  // Takes the value's raw bytes from the printer, so no conversion can alter them. With an empty
  // callback the request has only its operation group, and the appended part falls into that
  // group, where values are checked all the same.
  sameResolution.parts.push_back(IPPMessage::Part::attribute(
      ipptag::resolution, toBytes("printer-resolution"), resolution.front().value));
  EXPECT_EQ(refusal(sameResolution, capability), "");

  // A host of the old settings version takes the basic four only.
  capability.settingsVersion.reset();
  EXPECT_EQ(refusal(request, capability), "Bitte zuerst die App am Drucker aktualisieren.");
  auto basicOnly = createJob([](ipp_t* ipp) { addKeyword(ipp, "sides", "one-sided"); });
  EXPECT_EQ(refusal(basicOnly, capability), "");
}

}  // namespace
}  // namespace kv
