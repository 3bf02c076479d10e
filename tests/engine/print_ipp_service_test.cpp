// The loopback IPP printer service in process: requests written by libcups
// (the library CUPS' own backend uses), handed to the service as the listener
// would, replies read back by libcups and by our codec; the engine is real.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <random>
#include <set>

#include "base/Utf8.h"
#include "engine/EngineTestSupport.h"
#include "engine/EngineText.h"
#include "engine/PrintIPPService.h"
#include "fixtures/ErrorText.h"
#include "fixtures/FixtureProcess.h"
#include "fixtures/HttpTestClient.h"
#include "fixtures/LibcupsMessages.h"
#include "records/IPPError.h"
#include "records/PrinterJobSettings.h"

namespace kv::test {
namespace {

using Part = IPPMessage::Part;

// Just enough of a PDF to pass for one: sent without a document-format it still gives a queued
// job, and the second line's high bytes mark it as binary.
const std::string pdf = "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj << >> endobj\ntrailer << >>\n%%EOF\n";

// A host printer's attribute set as a capability carries it.
Bytes hostAttributes() {
  // An attribute with an empty name is a further value of the one before it, so printer-icons,
  // media-supported and operations-supported have two values each. The printer group comes twice
  // with a job group between, so a reader that stops at the first printer group, or keeps the job
  // group, gives a different answer in the printer attributes test.
  IPPMessage host;
  host.header = {0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01};
  host.parts = {
      Part::delimiter(ipptag::operationGroup),
      IPPMessage::attr("attributes-charset", "utf-8", ipptag::charset),
      IPPMessage::attr("status-message", "successful-ok", ipptag::textWithoutLanguage),
      Part::delimiter(ipptag::printerGroup),
      IPPMessage::attr("printer-name", "Buero", ipptag::nameWithoutLanguage),
      IPPMessage::integerAttr("printer-state", 3, ipptag::enumeration),
      IPPMessage::attr("printer-icons", "ipp://host/icon-1.png", ipptag::uri),
      IPPMessage::attr("", "ipp://host/icon-2.png", ipptag::uri),
      IPPMessage::attr("media-supported", "iso_a4_210x297mm", ipptag::keyword),
      IPPMessage::attr("", "na_letter_8.5x11in", ipptag::keyword),
      IPPMessage::attr("media-source-supported", "auto", ipptag::keyword),
      IPPMessage::integerAttr("operations-supported", 2, ipptag::enumeration),
      IPPMessage::integerAttr("", 4, ipptag::enumeration),
      IPPMessage::attr("printer-make-and-model", "Virtuell", ipptag::textWithoutLanguage),
      Part::delimiter(ipptag::jobGroup),
      IPPMessage::integerAttr("job-id", 9, ipptag::integer),
      Part::delimiter(ipptag::printerGroup),
      IPPMessage::attr("printer-uri-supported", "ipp://host/ipp/print", ipptag::uri),
      IPPMessage::attr("printer-state-reasons", "none", ipptag::keyword),
  };
  // Encoded as a reply of version 2.0, status 0 and request-id 1, in the raw form in which a
  // capability holds it.
  return host.encoded();
}

// Bytes 2 and 3 of an IPP reply are its status, high byte first: 0x05, 0x02 gives 0x0502. Reading
// the raw bytes keeps this check apart from both parsers; at() throws for a reply shorter than
// four bytes.
std::uint16_t statusOf(const Bytes& reply) {
  return static_cast<std::uint16_t>(reply.at(2) << 8 | reply.at(3));
}

// The first value of the attribute, whatever its type tag and group. An absent attribute gives
// nullopt, which lets tests tell "no status-message" from an empty one. Use it for string
// attributes: libcups returns a null pointer for other types.
std::optional<std::string> text(ipp_t* ipp, const char* name) {
  auto* attribute = ippFindAttribute(ipp, name, IPP_TAG_ZERO);
  if (!attribute) return std::nullopt;
  return ippGetString(attribute, 0, nullptr);
}

// The first value as an integer, or -1 when the attribute is absent; no test here expects -1, so a
// missing attribute fails the comparison.
int number(ipp_t* ipp, const char* name) {
  auto* attribute = ippFindAttribute(ipp, name, IPP_TAG_ZERO);
  return attribute ? ippGetInteger(attribute, 0) : -1;
}

// Fixture with one peer connection, a real engine and a service called directly through handle().
// No listener runs except in the listener's own test, so the port 18655 appears in URIs without
// being opened.
class IPPService : public EngineTest {
 protected:
  // The connection's name carries a control character on purpose: printer-info must show it as a
  // space ("Büro Laser").
  void SetUp() override {
    EngineTest::SetUp();
    peer_ = makeConnection(StationRole::peer, "Büro\x07Laser");
    peer_.localPort = 18655;
    start({peer_});
    PrintIPPServiceOptions options;
    // The observer writes into this fixture, so the service must not outlive it.
    options.observer = [this](std::uint16_t operation, std::uint16_t status) {
      seen_.push_back({operation, status});
    };
    service_ = PrintIPPService::create(peer_, engine_, options);
  }
  // The service goes first, since it works on the engine that the base class takes down.
  void TearDown() override {
    service_.reset();
    EngineTest::TearDown();
  }

  // Plants what the host would have published straight into the engine, so no relay or host is
  // needed. Without this call the room has no capability; calling it again replaces the one
  // before. The defaults are an unpaused share with settings version 2.
  void capable(bool readOnly = false, std::optional<std::int64_t> settingsVersion = 2,
               Bytes ipp = hostAttributes()) {
    PrinterCapability capability;
    capability.name = "Büro";
    capability.ipp = std::move(ipp);
    capability.revision = 1;
    capability.readOnly = readOnly;
    capability.settingsVersion = settingsVersion;
    Access::plantCapability(*engine_, peer_.id, capability);
  }

  // A request as libcups writes it, version 2.0 and request-id 4711 unless
  // fill changes them.
  static Bytes request(ipp_op_t operation, const std::function<void(ipp_t*)>& fill = {}) {
    // ippNewRequest already writes the charset and language attributes that an IPP request must
    // begin with; printer-uri follows them.
    IppPtr ipp(ippNewRequest(operation));
    ippSetRequestId(ipp.get(), 4711);
    ippAddString(ipp.get(), IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                 "ipp://127.0.0.1:18655/ipp/print");
    // fill comes last, so that it can change the version and request-id as well as add attributes
    // after printer-uri.
    if (fill) fill(ipp.get());
    return writeWithLibcups(ipp.get());
  }
  // Adds last-document for Send-Document alone; for other operations the argument has no effect.
  static Bytes withJob(ipp_op_t operation, int job, bool last = true) {
    return request(operation, [&](ipp_t* ipp) {
      ippAddInteger(ipp, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", job);
      if (operation == IPP_OP_SEND_DOCUMENT)
        ippAddBoolean(ipp, IPP_TAG_OPERATION, "last-document", last);
    });
  }

  // Takes the listener's part: attributes in memory, the document as a spooled file with its size.
  // Without a document the path stays empty, which the service must tell apart from an operation
  // that carries one. Returns the raw reply bytes.
  Bytes answer(Bytes attributes, std::optional<std::string> document = std::nullopt) {
    IncomingPrintRequest incoming;
    incoming.attributes = std::move(attributes);
    if (document) {
      // The counter gives each document in a test its own file, so a second one does not overwrite
      // the first.
      auto path = folder_ / ("spool-" + std::to_string(++spooled_));
      // The temporary stream closes at the end of this statement, so the whole document is written
      // before the service opens the file.
      std::ofstream(path, std::ios::binary) << *document;
      incoming.document = path;
      incoming.documentBytes = document->size();
    }
    return runBlocking(service_->handle(std::move(incoming)));
  }
  // Like answer(), but the reply also has to pass libcups' parser, so each test that uses it
  // checks the wire format too.
  IppPtr ask(Bytes attributes, std::optional<std::string> document = std::nullopt) {
    auto reply = answer(std::move(attributes), std::move(document));
    auto parsed = readWithLibcups(reply);
    EXPECT_TRUE(parsed) << "libcups reads every reply";
    return parsed;
  }

  // Looks a job up by its local number, the one in job-id and job-uri. A missing job is reported
  // and replaced by an empty one, so the test goes on to its other checks instead of reading an
  // empty optional.
  StoredPrintJob jobNumbered(int number) {
    auto job = runBlocking(engine_->job(peer_.id, number));
    EXPECT_TRUE(job);
    return job.value_or(StoredPrintJob{});
  }
  // Stores a job directly in the wanted phase and under the wanted number, without going through
  // the operations that would lead there.
  StoredPrintJob plant(JobPhase phase, std::int64_t number, std::string printerReasons = {}) {
    auto job = makeJob(peer_.id, phase, clock_.now() + 0.75, number);
    job.report.printerReasons = std::move(printerReasons);
    Access::save(*engine_, job);
    return job;
  }

  PrinterConnection peer_;
  std::shared_ptr<PrintIPPService> service_;
  // Operation and status pairs in the order the observer was told of them.
  std::vector<std::pair<std::uint16_t, std::uint16_t>> seen_;
  int spooled_ = 0;
};

// Follows a printed document from the request to the stored job, then reads the job back through
// Get-Job-Attributes.
TEST_F(IPPService, PrintJobQueuesTheDocumentAndAnswersTheTenJobAttributes) {
  capable();
  auto reply = ask(request(IPP_OP_PRINT_JOB,
                           [](ipp_t* ipp) {
                             ippAddString(ipp, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr,
                                          "Brief");
                           }),
                   pdf);
  ASSERT_EQ(ippGetStatusCode(reply.get()), IPP_STATUS_OK);
  EXPECT_EQ(ippGetRequestId(reply.get()), 4711);
  EXPECT_EQ(text(reply.get(), "attributes-charset"), "utf-8");
  EXPECT_EQ(text(reply.get(), "attributes-natural-language"), "en");
  // A successful reply has no status-message; here the text comes with refusals.
  EXPECT_EQ(text(reply.get(), "status-message"), std::nullopt);

  auto job = jobNumbered(1);
  EXPECT_EQ(job.title, "Brief");
  EXPECT_EQ(job.report.phase, JobPhase::queued);
  // The sealed manifest is there once the document has been attached.
  EXPECT_TRUE(job.ciphertext);

  auto parts = IPPMessage::parse(answer(withJob(IPP_OP_GET_JOB_ATTRIBUTES, 1))).parts;
  // Skips the operation group's three parts: its delimiter, the charset and the language.
  std::vector<Part> attributes(parts.begin() + 3, parts.end());
  // Ten parts: the job group's delimiter and nine attributes. The whole list is compared, so an
  // extra, missing or reordered attribute fails as well as a wrong value. The queued phase shows
  // as job-state 3 (pending).
  std::vector<Part> expected = {
      Part::delimiter(ipptag::jobGroup),
      IPPMessage::integerAttr("job-id", 1, ipptag::integer),
      IPPMessage::attr("job-uri", "ipp://127.0.0.1:18655/ipp/print/jobs/1", ipptag::uri),
      IPPMessage::attr("job-printer-uri", "ipp://127.0.0.1:18655/ipp/print", ipptag::uri),
      IPPMessage::attr("job-name", "Brief", ipptag::nameWithoutLanguage),
      IPPMessage::integerAttr("job-state", 3, ipptag::enumeration),
      IPPMessage::attr("job-state-reasons", "job-queued", ipptag::keyword),
      IPPMessage::attr("job-state-message", "Lokal gespeichert", ipptag::textWithoutLanguage),
      IPPMessage::integerAttr("time-at-creation", 1'700'000'000, ipptag::integer),
      IPPMessage::integerAttr("job-media-sheets-completed", 0, ipptag::integer),
  };
  EXPECT_EQ(attributes, expected);

  // Without a job-name the engine's default title is used; this is the room's second job, so its
  // number is 2.
  ask(request(IPP_OP_PRINT_JOB), pdf);
  EXPECT_EQ(jobNumbered(2).title, EngineText::defaultJobTitle);
}

// The two-step way to print. Three refused attempts come before the good one, to show that a
// refusal over the request itself leaves the job waiting for its document.
TEST_F(IPPService, CreateJobAndSendDocumentMakeOneQueuedJob) {
  capable();
  auto created = ask(request(IPP_OP_CREATE_JOB));
  ASSERT_EQ(ippGetStatusCode(created.get()), IPP_STATUS_OK);
  EXPECT_EQ(number(created.get(), "job-id"), 1);
  EXPECT_EQ(number(created.get(), "job-state"), 3);
  EXPECT_EQ(jobNumbered(1).report.phase, JobPhase::awaitingDocument);

  // A document marked as not the last announces more to come. One job takes one document, so this
  // is refused with 0x040B before the job is touched.
  auto refused = ask(withJob(IPP_OP_SEND_DOCUMENT, 1, false), pdf);
  EXPECT_EQ(ippGetStatusCode(refused.get()), 0x040B);
  EXPECT_EQ(text(refused.get(), "status-message"), EngineText::ippSingleDocumentOnly);
  // A missing last-document counts as false: the client has to say that this is the last one.
  auto unmarked = ask(request(IPP_OP_SEND_DOCUMENT,
                              [](ipp_t* ipp) {
                                ippAddInteger(ipp, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", 1);
                              }),
                      pdf);
  EXPECT_EQ(ippGetStatusCode(unmarked.get()), 0x040B);
  // Correctly marked but with no document data: a plain bad request without a text.
  auto empty = ask(withJob(IPP_OP_SEND_DOCUMENT, 1));
  EXPECT_EQ(ippGetStatusCode(empty.get()), IPP_STATUS_ERROR_BAD_REQUEST);
  EXPECT_EQ(text(empty.get(), "status-message"), std::nullopt);
  // Still waiting after all three refusals, so the same job can take the document below.
  EXPECT_EQ(jobNumbered(1).report.phase, JobPhase::awaitingDocument);

  // "last-document" counts wherever it stands, here in a job group.
  auto sent = ask(request(IPP_OP_SEND_DOCUMENT,
                          [](ipp_t* ipp) {
                            ippAddInteger(ipp, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", 1);
                            ippAddBoolean(ipp, IPP_TAG_JOB, "last-document", true);
                          }),
                  pdf);
  ASSERT_EQ(ippGetStatusCode(sent.get()), IPP_STATUS_OK);
  EXPECT_EQ(number(sent.get(), "job-id"), 1);
  EXPECT_EQ(jobNumbered(1).report.phase, JobPhase::queued);
  EXPECT_EQ(jobNumbered(1).report.revision, 1);
}

// Unlike the refusals in the test above, a document the engine has looked at and rejected ends the
// job.
TEST_F(IPPService, ADocumentThatCannotBeAttachedEndsItsJob) {
  capable();
  // Send-Document: the job no longer waits, so CUPS' backend stops polling it.
  ask(request(IPP_OP_CREATE_JOB));
  auto refused = ask(withJob(IPP_OP_SEND_DOCUMENT, 1), "plain text, none of the four formats\n");
  EXPECT_EQ(ippGetStatusCode(refused.get()), IPP_STATUS_ERROR_BAD_REQUEST);
  EXPECT_EQ(text(refused.get(), "status-message"), TransferText::unsupportedFormat);
  auto failed = jobNumbered(1);
  EXPECT_EQ(failed.report.phase, JobPhase::failed);
  EXPECT_EQ(failed.report.message, TransferText::unsupportedFormat);
  // The job above that took its document stands at revision 1; failing it brings the revision to
  // 2, along with the new phase and message.
  EXPECT_EQ(failed.report.revision, 2);
  // Payloads lie in a folder named by the job's id; nothing of the rejected document may stay
  // there.
  EXPECT_FALSE(std::filesystem::exists(root() / "payloads" / failed.id));
  auto polled = ask(withJob(IPP_OP_GET_JOB_ATTRIBUTES, 1));
  // State 8 is aborted, a final state, and a final state has "none" as its reason.
  EXPECT_EQ(number(polled.get(), "job-state"), 8);
  EXPECT_EQ(text(polled.get(), "job-state-reasons"), "none");

  // A second document for a job that has one leaves that job alone.
  ask(request(IPP_OP_CREATE_JOB));
  ask(withJob(IPP_OP_SEND_DOCUMENT, 2), pdf);
  // The refusal must come without the clean-up that a bad document gets: otherwise the repeated
  // request would fail a job that is already queued and delete its payload, which the two checks
  // below look for.
  auto again = ask(withJob(IPP_OP_SEND_DOCUMENT, 2), pdf);
  EXPECT_EQ(text(again.get(), "status-message"), EngineText::jobExpectsNoDocument);
  EXPECT_EQ(jobNumbered(2).report.phase, JobPhase::queued);
  EXPECT_TRUE(std::filesystem::exists(root() / "payloads" / jobNumbered(2).id));

  // Print-Job: the job made for the document fails the same way.
  auto printed = ask(request(IPP_OP_PRINT_JOB,
                             [](ipp_t* ipp) {
                               // The declared format is JPEG while the bytes are a PDF, so the two
                               // contradict each other.
                               ippAddString(ipp, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE,
                                            "document-format", nullptr, "image/jpeg");
                             }),
                     pdf);
  EXPECT_EQ(text(printed.get(), "status-message"), TransferText::formatMismatch);
  EXPECT_EQ(jobNumbered(3).report.phase, JobPhase::failed);
  EXPECT_EQ(jobNumbered(3).report.message, TransferText::formatMismatch);
  // With no document the request is refused before a job is made. The room therefore holds three
  // jobs: two from Create-Job and the failed one from Print-Job.
  auto missing = ask(request(IPP_OP_PRINT_JOB));
  EXPECT_EQ(ippGetStatusCode(missing.get()), IPP_STATUS_ERROR_BAD_REQUEST);
  EXPECT_EQ(text(missing.get(), "status-message"), std::nullopt);
  EXPECT_EQ(runBlocking(engine_->roomJobs(peer_.id)).size(), 3u) << "no job without a document";
}

// Two requests race to attach a document to the same job. One must win and the other be refused,
// without the loser's work damaging the payload that the winner stored.
TEST_F(IPPService, TwoSendDocumentsForOneJobAtOnceLeaveItOneWholeDocument) {
  capable();
  ask(request(IPP_OP_CREATE_JOB));
  // Large enough that preparing one takes a while; the listener serves two
  // connections at once, so both requests reach the service together.
  std::string document = pdf;
  // The random bytes follow the PDF's opening, so the document is still recognised as a PDF. The
  // fixed seed makes each run use the same 12 MiB.
  std::mt19937 random(5);
  while (document.size() < 12 * 1048576) document.push_back(static_cast<char>(random()));
  std::vector<IncomingPrintRequest> requests(2);
  for (std::size_t i = 0; i < requests.size(); ++i) {
    requests[i].attributes = withJob(IPP_OP_SEND_DOCUMENT, 1);
    // Each request has its own spool file, as two uploads would; they meet only at the job.
    requests[i].document = folder_ / ("twice-" + std::to_string(i));
    std::ofstream(*requests[i].document, std::ios::binary) << document;
    requests[i].documentBytes = document.size();
  }
  std::vector<std::future<Bytes>> replies;
  // With launch::async both calls run on their own threads. The default policy could defer them
  // until get(), one after the other, and there would be no race.
  for (auto& each : requests)
    replies.push_back(std::async(std::launch::async,
                                 [this, each] { return runBlocking(service_->handle(each)); }));
  // Which request wins is open, so the statuses are compared without regard to order.
  std::multiset<std::uint16_t> statuses;
  std::vector<std::string> refusals;
  for (auto& reply : replies) {
    auto bytes = reply.get();
    statuses.insert(statusOf(bytes));
    auto parsed = readWithLibcups(bytes);
    // The accepted reply has no status-message, so exactly one text is expected here.
    if (auto message = text(parsed.get(), "status-message")) refusals.push_back(*message);
  }
  EXPECT_EQ(statuses, (std::multiset<std::uint16_t>{IPP_STATUS_OK, IPP_STATUS_ERROR_BAD_REQUEST}));
  EXPECT_EQ(refusals, std::vector<std::string>{EngineText::jobExpectsNoDocument});

  auto job = jobNumbered(1);
  ASSERT_EQ(job.report.phase, JobPhase::queued);
  ASSERT_TRUE(job.ciphertext);
  // The manifest opens only under the connection's key and this job's own context, "job/" followed
  // by its id.
  auto manifest = TransferCrypto::open<FileManifest>(*job.ciphertext, peer_, "job/" + job.id);
  EXPECT_EQ(manifest.size, static_cast<std::int64_t>(document.size()));
  // Checks the stored blocks against the manifest. A queued phase and the right size would not
  // show that the loser had overwritten or removed some of them.
  EXPECT_EQ(errorText([&] { FilePayloadStore(root(), clock_.clock()).verify(manifest, peer_); }),
            "no error")
      << "every block of the job's document is there";
}

// A paused share stops new work but not questions about existing work, nor its cancellation.
TEST_F(IPPService, APausedShareRefusesJobsAndStillAnswersQueries) {
  capable(true);
  // Job 1 is already queued, so Send-Document for it would be refused anyway. That the reply names
  // the lock shows that the pause is checked before the job.
  plant(JobPhase::queued, 1);
  for (auto operation : {IPP_OP_PRINT_JOB, IPP_OP_CREATE_JOB, IPP_OP_SEND_DOCUMENT}) {
    // Create-Job is sent without a document, since document data there would be malformed and hide
    // the answer this test is after.
    auto reply = ask(operation == IPP_OP_SEND_DOCUMENT ? withJob(operation, 1) : request(operation),
                     operation == IPP_OP_CREATE_JOB ? std::nullopt : std::optional(pdf));
    EXPECT_EQ(ippGetStatusCode(reply.get()), IPP_STATUS_ERROR_FORBIDDEN) << operation;
    EXPECT_EQ(text(reply.get(), "status-message"), EngineText::ippPrintingLocked);
  }
  auto printer = ask(request(IPP_OP_GET_PRINTER_ATTRIBUTES));
  EXPECT_EQ(ippGetStatusCode(printer.get()), IPP_STATUS_OK);
  EXPECT_FALSE(ippGetBoolean(
      ippFindAttribute(printer.get(), "printer-is-accepting-jobs", IPP_TAG_BOOLEAN), 0));
  EXPECT_EQ(ippGetStatusCode(ask(request(IPP_OP_GET_JOBS)).get()), IPP_STATUS_OK);
  EXPECT_EQ(ippGetStatusCode(ask(withJob(IPP_OP_GET_JOB_ATTRIBUTES, 1)).get()), IPP_STATUS_OK);
  EXPECT_EQ(ippGetStatusCode(ask(request(IPP_OP_VALIDATE_JOB)).get()), IPP_STATUS_OK);
  // Comes last because it ends the job that the queries above ask about.
  EXPECT_EQ(ippGetStatusCode(ask(withJob(IPP_OP_CANCEL_JOB, 1)).get()), IPP_STATUS_OK);
  EXPECT_EQ(jobNumbered(1).report.phase, JobPhase::cancelled);
}

// capable() is not called, so the engine knows nothing yet of the host's printer.
TEST_F(IPPService, BeforeTheCapabilityJobsAreRefusedByTheEngineAndThePrinterIsUnavailable) {
  auto printed = ask(request(IPP_OP_PRINT_JOB), pdf);
  EXPECT_EQ(ippGetStatusCode(printed.get()), IPP_STATUS_ERROR_BAD_REQUEST);
  EXPECT_EQ(text(printed.get(), "status-message"), EngineText::printerNotReady);
  EXPECT_TRUE(runBlocking(engine_->roomJobs(peer_.id)).empty());

  // A version and request-id other than the usual ones, to show that the reply takes both from the
  // request.
  auto reply = answer(request(IPP_OP_GET_PRINTER_ATTRIBUTES, [](ipp_t* ipp) {
    ippSetVersion(ipp, 1, 1);
    ippSetRequestId(ipp, 77);
  }));
  EXPECT_EQ(statusOf(reply), 0x0502);
  // Byte by byte: version 1.1, status 0x0502 (service unavailable), then 77 as a four-byte
  // request-id.
  EXPECT_EQ(Bytes(reply.begin(), reply.begin() + 8), (Bytes{1, 1, 0x05, 0x02, 0, 0, 0, 77}));
  EXPECT_EQ(text(readWithLibcups(reply).get(), "status-message"),
            EngineText::ippWaitingForCapabilities);
}

// Calls the lookup directly with messages built by hand, since libcups would not write an integer
// of two bytes.
TEST_F(IPPService, JobNumbersComeFromTheJobIdOrTheLastPieceOfTheJobUri) {
  struct Case {
    std::optional<Bytes> id;  // the value of "job-id"
    std::optional<std::string> uri;
    std::string expected;  // the number, or the error text
  };
  // An IPP integer is four bytes, high byte first: 5 becomes 0, 0, 0, 5.
  auto four = [](std::uint32_t n) {
    return Bytes{std::uint8_t(n >> 24), std::uint8_t(n >> 16), std::uint8_t(n >> 8),
                 std::uint8_t(n)};
  };
  const std::string base = "ipp://127.0.0.1:18655/ipp/print/jobs/";
  // A usable job-id wins over the URI (5 over 9). A job-id of 0 or of two bytes is passed over and
  // the URI decides; its trailing slashes are skipped, so "8//" gives 8. 0x80000000 is read as
  // unsigned and stays positive. The URI's last piece must be a whole number above zero: "jobs",
  // "0", "-3" and "7x" all count as no number.
  const Case cases[] = {
      {four(5), base + "9", "5"},
      {four(0), base + "7", "7"},
      {std::nullopt, base + "7", "7"},
      {Bytes{0, 5}, base + "8//", "8"},
      {four(0x80000000u), std::nullopt, "2147483648"},
      {std::nullopt, base, EngineText::jobNumberMissing},
      {std::nullopt, base + "0", EngineText::jobNumberMissing},
      {std::nullopt, base + "-3", EngineText::jobNumberMissing},
      {std::nullopt, base + "7x", EngineText::jobNumberMissing},
      {four(0), std::nullopt, EngineText::jobNumberMissing},
      {std::nullopt, std::nullopt, EngineText::jobNumberMissing},
  };
  for (const auto& each : cases) {
    IPPMessage message;
    message.header = {2, 0, 0, 8, 0, 0, 0, 1};
    message.parts.push_back(Part::delimiter(ipptag::operationGroup));
    if (each.id)
      message.parts.push_back(Part::attribute(ipptag::integer, toBytes("job-id"), *each.id));
    if (each.uri) message.parts.push_back(IPPMessage::attr("job-uri", *each.uri, ipptag::uri));
    std::string got;
    try {
      got = std::to_string(PrintIPPService::jobNumber(message));
    } catch (const TransferError& error) {
      // A refusal's text goes where the number would, so one comparison serves both outcomes.
      got = error.what();
    }
    EXPECT_EQ(got, each.expected) << each.uri.value_or("-");
  }
}

// Two jobs still under way (1 and 3) and two that are over (2 and 4). An uncertain job counts as
// over, though nobody knows whether it printed.
TEST_F(IPPService, GetJobsKeepsJobsByWhichJobs) {
  capable();
  plant(JobPhase::queued, 1);
  plant(JobPhase::completed, 2);
  plant(JobPhase::printing, 3);
  plant(JobPhase::uncertain, 4);
  struct Case {
    std::optional<std::string> which;
    std::vector<int> numbers;
  };
  // Without which-jobs the answer is that of "not-completed"; "all" and "fetchable" both list
  // every job, in order of number.
  const Case cases[] = {
      {std::nullopt, {1, 3}}, {"not-completed", {1, 3}},   {"completed", {2, 4}},
      {"all", {1, 2, 3, 4}},  {"fetchable", {1, 2, 3, 4}},
  };
  for (const auto& each : cases) {
    auto reply = ask(request(IPP_OP_GET_JOBS, [&](ipp_t* ipp) {
      if (each.which)
        ippAddString(ipp, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr,
                     each.which->c_str());
    }));
    std::vector<int> numbers;
    // libcups keeps the search position inside the message, so no other lookup on this reply may
    // come between these calls.
    for (auto* a = ippFindAttribute(reply.get(), "job-id", IPP_TAG_INTEGER); a;
         a = ippFindNextAttribute(reply.get(), "job-id", IPP_TAG_INTEGER))
      numbers.push_back(ippGetInteger(a, 0));
    EXPECT_EQ(numbers, each.numbers) << each.which.value_or("absent");
  }
  // With a cancelled job added, "completed" matches jobs 2, 4 and 5. Counting delimiters shows
  // that each job has a group of its own, without which a client could not tell where one job
  // ends.
  plant(JobPhase::cancelled, 5);
  auto none = IPPMessage::parse(answer(request(IPP_OP_GET_JOBS, [](ipp_t* ipp) {
    ippAddString(ipp, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "completed");
  })));
  EXPECT_EQ(
      std::count_if(none.parts.begin(), none.parts.end(),
                    [](const Part& part) { return part == Part::delimiter(ipptag::jobGroup); }),
      3);
}

TEST_F(IPPService, EveryPhaseHasItsJobState) {
  // The phases up to pending all show as 3 (pending). Unconfirmed shows as 9 (completed), while
  // uncertain shows as 8 (aborted).
  const std::map<JobPhase::Value, int> states = {
      {JobPhase::awaitingDocument, 3}, {JobPhase::queued, 3},    {JobPhase::atRelay, 3},
      {JobPhase::received, 3},         {JobPhase::creating, 3},  {JobPhase::created, 3},
      {JobPhase::sending, 3},          {JobPhase::submitted, 3}, {JobPhase::pending, 3},
      {JobPhase::printing, 5},         {JobPhase::paused, 6},    {JobPhase::completed, 9},
      {JobPhase::unconfirmed, 9},      {JobPhase::cancelled, 7}, {JobPhase::failed, 8},
      {JobPhase::uncertain, 8},
  };
  // A phase added to the enumeration stops the test here until its state is entered above.
  ASSERT_EQ(states.size(), std::size_t(JobPhase::count));
  int n = 0;
  for (auto phase : JobPhase::all()) {
    // Job numbers follow the loop, so the query below finds the job just planted. The pending one
    // alone gets a printer reason, to show how it is joined to the phase's label.
    plant(phase, ++n, phase == JobPhase::pending ? "media-empty" : "");
    auto reply = ask(withJob(IPP_OP_GET_JOB_ATTRIBUTES, n));
    EXPECT_EQ(number(reply.get(), "job-state"), states.at(phase)) << toString(phase);
    // The reason depends only on whether the phase is final: a printing or paused job also says
    // "job-queued".
    EXPECT_EQ(text(reply.get(), "job-state-reasons"), phase.terminal() ? "none" : "job-queued");
    std::string message(phase.label());
    if (phase == JobPhase::pending) message += " · media-empty";
    EXPECT_EQ(text(reply.get(), "job-state-message"), message);
  }
}

TEST_F(IPPService, RemoteTextLosesControlCharactersAndIsCutOnACodePoint) {
  // Tab, newline, DEL and U+0085 (the bytes C2 85) each become one space, while the no-break space
  // U+00A0 stays. The literal is split so that the hex escapes do not swallow the letters "d" and
  // "e" after them.
  EXPECT_EQ(PrintIPPService::remoteText("a\tb\nc\x7f"
                                        "d\xc2\x85"
                                        "e\xc2\xa0"),
            "a b c d e\xc2\xa0");
  // 600 NUL bytes, then 600 characters of two bytes each. The limit of 1023 bytes would fall
  // inside the 212th of them, so the cut moves back by one byte: 600 spaces and 422 bytes, 211
  // whole characters.
  std::string longText(600, '\0');
  for (int i = 0; i < 600; ++i) longText += "ü";
  auto cut = PrintIPPService::remoteText(longText);
  EXPECT_EQ(cut, std::string(600, ' ') + longText.substr(600, 422)) << "not inside a code point";

  capable();
  // The carriage return and the newline become one space each. The filler is ASCII, so this time
  // the cut falls exactly on the limit, label included.
  plant(JobPhase::paused, 1, "offline\r\n" + std::string(2000, 'r'));
  auto reply = ask(withJob(IPP_OP_GET_JOB_ATTRIBUTES, 1));
  auto message = *text(reply.get(), "job-state-message");
  EXPECT_EQ(message.rfind("Wartet / angehalten · offline  rrr", 0), 0u);
  EXPECT_EQ(message.size(), 1023u);
  auto printer = ask(request(IPP_OP_GET_PRINTER_ATTRIBUTES));
  EXPECT_EQ(text(printer.get(), "printer-info"), "Büro Laser");
}

TEST_F(IPPService, DocumentDataOnAnOperationWithoutADocumentIsMalformed) {
  capable();
  plant(JobPhase::queued, 1);
  for (auto operation :
       {IPP_OP_VALIDATE_JOB, IPP_OP_CREATE_JOB, IPP_OP_CANCEL_JOB, IPP_OP_GET_JOB_ATTRIBUTES,
        IPP_OP_GET_JOBS, IPP_OP_GET_PRINTER_ATTRIBUTES}) {
    // The job-id is there for the two operations that need one; the document is what makes each
    // request malformed.
    auto reply = ask(withJob(operation, 1), pdf);
    EXPECT_EQ(ippGetStatusCode(reply.get()), IPP_STATUS_ERROR_BAD_REQUEST) << operation;
    EXPECT_EQ(text(reply.get(), "status-message"), IPPError::malformed().description());
  }
  // The refusal comes before the operation acts: Cancel-Job has not ended the job and Create-Job
  // has not added a second one.
  EXPECT_EQ(jobNumbered(1).report.phase, JobPhase::queued);
  EXPECT_EQ(runBlocking(engine_->roomJobs(peer_.id)).size(), 1u);
}

TEST_F(IPPService, UnparsableRequestsGetTheCodecsRefusalAndUnknownOperationsAreNotSupported) {
  // An attribute cut off inside its name length, a complete message with major version 7, and a
  // single byte that is not even a header. Each gets the reply the codec itself makes from the
  // same bytes.
  for (Bytes bad : {Bytes{0x02, 0x00, 0x00, 0x0B, 0x00, 0x00, 0x00, 0x05, 0x01, 0x47, 0x00},
                    Bytes{0x07, 0x00, 0x00, 0x0B, 0x00, 0x00, 0x00, 0x05, 0x03}, Bytes{0x02}}) {
    EXPECT_EQ(answer(bad), IPPMessage::rejection(bad, 0x0400));
  }
  // This one parses well, so the reply has the service's own text and the request's id.
  auto reply = ask(request(IPP_OP_PAUSE_PRINTER));
  EXPECT_EQ(ippGetStatusCode(reply.get()), IPP_STATUS_ERROR_OPERATION_NOT_SUPPORTED);
  EXPECT_EQ(text(reply.get(), "status-message"), EngineText::ippOperationNotSupported);
  EXPECT_EQ(ippGetRequestId(reply.get()), 4711);
}

// The handler must not keep the service alive. If it held a strong reference, the weak pointer
// would not expire and the wait below would fail after ten seconds.
TEST_F(IPPService, ARequestAfterTheServiceIsGoneIsRefusedWith0x0501) {
  auto handler = PrintIPPService::handler(service_);
  auto bytes = request(IPP_OP_GET_PRINTER_ATTRIBUTES);
  capable();
  // The first call shows that the handler works while the service lives, so the later refusal
  // comes from its end.
  EXPECT_EQ(statusOf(runBlocking(handler(IncomingPrintRequest{bytes, std::nullopt, 0}))), 0);
  std::weak_ptr<PrintIPPService> weak = service_;
  service_.reset();
  // The last operation's frame may still hold the service for a moment.
  ASSERT_TRUE(waitUntil([&] { return weak.expired(); }, std::chrono::seconds(10),
                        std::chrono::milliseconds(1)));
  EXPECT_EQ(runBlocking(handler(IncomingPrintRequest{bytes, std::nullopt, 0})),
            IPPMessage::rejection(bytes, 0x0501));
}

TEST_F(IPPService, ValidateJobChecksOptionsAndTheDeclaredFormat) {
  capable();
  // The format must outlive the call; libcups writes it into the message before request() returns.
  auto formatted = [](const char* format) {
    return request(IPP_OP_VALIDATE_JOB, [format](ipp_t* ipp) {
      ippAddString(ipp, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr, format);
    });
  };
  // The format is optional in this check; only a declared one is compared with the supported list.
  EXPECT_EQ(ippGetStatusCode(ask(request(IPP_OP_VALIDATE_JOB)).get()), IPP_STATUS_OK);
  for (const auto& format : PrintIPPService::documentFormats())
    EXPECT_EQ(ippGetStatusCode(ask(formatted(std::string(format).c_str())).get()), IPP_STATUS_OK);
  auto refused = ask(formatted("text/plain"));
  EXPECT_EQ(ippGetStatusCode(refused.get()), 0x040A);
  EXPECT_EQ(text(refused.get(), "status-message"), EngineText::ippUnsupportedFormat);

  // A refused option: the failure's text, cut to 300 characters.
  std::string source;
  // 400 characters are 800 bytes, so the cut shows whether it counts characters or bytes: the
  // message, which begins with the engine's text, must hold exactly 300 code points.
  for (int i = 0; i < 400; ++i) source += "ü";
  auto unsupported = ask(request(IPP_OP_VALIDATE_JOB, [&](ipp_t* ipp) {
    ippAddString(ipp, IPP_TAG_JOB, IPP_TAG_KEYWORD, "media-source", nullptr, source.c_str());
  }));
  EXPECT_EQ(ippGetStatusCode(unsupported.get()), IPP_STATUS_ERROR_BAD_REQUEST);
  auto message = *text(unsupported.get(), "status-message");
  EXPECT_EQ(utf8::countCodePoints(message), 300u);
  EXPECT_EQ(message.rfind(TransferText::unsupportedOption, 0), 0u);
  // Validate-Job leaves no job behind, accepted or refused.
  EXPECT_TRUE(runBlocking(engine_->roomJobs(peer_.id)).empty());
}

TEST_F(IPPService, CancelJobCancelsTheRoomsJobOrAnswersTheEnginesRefusal) {
  capable();
  ask(request(IPP_OP_CREATE_JOB));
  // Names the job by its URI alone, so this also takes the URI path through jobNumber().
  auto cancelled = ask(request(IPP_OP_CANCEL_JOB, [](ipp_t* ipp) {
    ippAddString(ipp, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr,
                 "ipp://127.0.0.1:18655/ipp/print/jobs/1");
  }));
  EXPECT_EQ(ippGetStatusCode(cancelled.get()), IPP_STATUS_OK);
  EXPECT_EQ(jobNumbered(1).report.message, EngineText::cancelledLocally);
  // Job 1 is already cancelled and job 2 does not exist; both get the same refusal.
  for (int job : {1, 2}) {
    auto refused = ask(withJob(IPP_OP_CANCEL_JOB, job));
    EXPECT_EQ(ippGetStatusCode(refused.get()), IPP_STATUS_ERROR_BAD_REQUEST);
    EXPECT_EQ(text(refused.get(), "status-message"), EngineText::jobCannotBeCancelled);
  }
  // Asking about the missing job gives "not found" instead, and no text.
  auto missing = ask(withJob(IPP_OP_GET_JOB_ATTRIBUTES, 2));
  EXPECT_EQ(ippGetStatusCode(missing.get()), IPP_STATUS_ERROR_NOT_FOUND);
  EXPECT_EQ(text(missing.get(), "status-message"), std::nullopt);
}

TEST_F(IPPService, AFullLocalQueueRefusesCreateJobWithTheEnginesText) {
  capable();
  // Fills the room with 128 queued jobs, so that the next one is the first to be refused; the
  // count at the end shows that the refused job was not stored.
  for (int i = 1; i <= 128; ++i)
    Access::plantJob(*engine_, makeJob(peer_.id, JobPhase::queued, 0, i));
  auto refused = ask(request(IPP_OP_CREATE_JOB));
  EXPECT_EQ(ippGetStatusCode(refused.get()), IPP_STATUS_ERROR_BAD_REQUEST);
  EXPECT_EQ(text(refused.get(), "status-message"), EngineText::localQueueFull);
  EXPECT_EQ(Access::jobs(*engine_).size(), 128u);
}

// The host's printer group, less the replaced attributes with their further
// values and less every other group, then the local attributes in order.
TEST_F(IPPService, PrinterAttributesAreTheHostsWithTheLoopbackPrintersOwnInPlace) {
  // No settings version: the answer offers just the four basic settings listed further down.
  capable(false, std::nullopt);
  // Two jobs under way and two that are over, which makes queued-job-count 2.
  plant(JobPhase::awaitingDocument, 1);
  plant(JobPhase::paused, 2);
  plant(JobPhase::completed, 3);
  plant(JobPhase::failed, 4);
  auto reply = IPPMessage::parse(answer(request(IPP_OP_GET_PRINTER_ATTRIBUTES, [](ipp_t* ipp) {
    // The request names two attributes, yet the whole set is expected: the answer is not narrowed
    // to what was asked for.
    const char* wanted[] = {"printer-name", "media-supported"};
    ippAddStrings(ipp, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2, nullptr,
                  wanted);
  })));
  EXPECT_EQ(statusOf(reply.encoded()), 0);

  // The host's own values stay in their order, printer-state-reasons from its second printer group
  // included. The host's printer-icons and operations-supported go with their second values: left
  // behind, an unnamed value would join the attribute before it, so the second icon would become a
  // value of printer-state.
  std::vector<Part> expected = {
      Part::delimiter(ipptag::operationGroup),
      IPPMessage::attr("attributes-charset", "utf-8", ipptag::charset),
      IPPMessage::attr("attributes-natural-language", "en", ipptag::naturalLanguage),
      Part::delimiter(ipptag::printerGroup),
      IPPMessage::integerAttr("printer-state", 3, ipptag::enumeration),
      IPPMessage::attr("media-supported", "iso_a4_210x297mm", ipptag::keyword),
      IPPMessage::attr("", "na_letter_8.5x11in", ipptag::keyword),
      IPPMessage::attr("media-source-supported", "auto", ipptag::keyword),
      IPPMessage::attr("printer-make-and-model", "Virtuell", ipptag::textWithoutLanguage),
      IPPMessage::attr("printer-state-reasons", "none", ipptag::keyword),
      IPPMessage::attr("printer-uri-supported", "ipp://127.0.0.1:18655/ipp/print", ipptag::uri),
      IPPMessage::attr("printer-name", "Kestrovane_" + peer_.id.substr(0, 8),
                       ipptag::nameWithoutLanguage),
      IPPMessage::attr("printer-info", "Büro Laser", ipptag::textWithoutLanguage),
      IPPMessage::boolean("printer-is-accepting-jobs", true),
      IPPMessage::boolean("printer-is-shared", false),
      IPPMessage::boolean("multiple-document-jobs-supported", false),
      IPPMessage::attr("compression-supported", "none", ipptag::keyword),
      IPPMessage::integerAttr("number-up-supported", 1, ipptag::integer),
      IPPMessage::integerAttr("number-up-default", 1, ipptag::integer),
      IPPMessage::boolean("page-ranges-supported", false),
      IPPMessage::integerAttr("job-password-supported", 0, ipptag::integer),
      IPPMessage::attr("uri-authentication-supported", "none", ipptag::keyword),
      IPPMessage::attr("uri-security-supported", "none", ipptag::keyword),
      IPPMessage::attr("document-format-supported", "application/pdf", ipptag::mimeMediaType),
      IPPMessage::attr("", "image/pwg-raster", ipptag::mimeMediaType),
      IPPMessage::attr("", "image/urf", ipptag::mimeMediaType),
      IPPMessage::attr("", "image/jpeg", ipptag::mimeMediaType),
      IPPMessage::attr("", "application/octet-stream", ipptag::mimeMediaType),
  };
  // The first value carries the attribute's name and the following ones an empty name, which makes
  // them further values. The settings below are built the same way.
  const char* firstOperation = "operations-supported";
  // The eight operations offered: Print-Job, Validate-Job, Create-Job, Send-Document, Cancel-Job,
  // Get-Job-Attributes, Get-Jobs and Get-Printer-Attributes.
  for (int operation : {2, 4, 5, 6, 8, 9, 10, 11}) {
    expected.push_back(IPPMessage::integerAttr(firstOperation, operation, ipptag::enumeration));
    firstOperation = "";
  }
  const char* firstSetting = "job-creation-attributes-supported";
  for (const char* setting : {"copies", "media", "print-color-mode", "sides"}) {
    expected.push_back(IPPMessage::attr(firstSetting, setting, ipptag::keyword));
    firstSetting = "";
  }
  expected.push_back(IPPMessage::integerAttr("queued-job-count", 2, ipptag::integer));
  EXPECT_EQ(reply.parts, expected);
  EXPECT_TRUE(reply.document.empty());
  EXPECT_TRUE(readWithLibcups(reply.encoded())) << "libcups reads the answer";
}

TEST_F(IPPService, AllFifteenSettingsAreOfferedOnlyForSettingsVersion2) {
  // The settings are offered in alphabetical order, so the names are sorted before the comparison.
  std::vector<std::string> sorted(PrinterJobSettings::names.begin(),
                                  PrinterJobSettings::names.end());
  std::sort(sorted.begin(), sorted.end());
  struct Case {
    std::optional<std::int64_t> version;
    std::vector<std::string> settings;
  };
  // The full list belongs to version 2 exactly. Version 3 gets the basic four, like version 1: a
  // higher number is not taken to include what 2 offers.
  for (const auto& each :
       {Case{2, sorted}, Case{1, {"copies", "media", "print-color-mode", "sides"}},
        Case{3, {"copies", "media", "print-color-mode", "sides"}}}) {
    capable(false, each.version);
    auto reply = IPPMessage::parse(answer(request(IPP_OP_GET_PRINTER_ATTRIBUTES)));
    std::vector<std::string> settings;
    for (const auto& value : reply.values("job-creation-attributes-supported"))
      settings.push_back(toString(value.value));
    EXPECT_EQ(settings, each.settings) << each.version.value_or(0);
  }
}

TEST_F(IPPService, AnUnreadableCapabilityFailsTheRequestWithTheParsersText) {
  // Three bytes are too short for an IPP header. Planting them raises no error; it shows when the
  // printer's attributes are asked for, as a bad request and not as the 0x0502 of a capability
  // that has not arrived.
  capable(false, 2, Bytes{0x02, 0x00, 0x00});
  auto reply = ask(request(IPP_OP_GET_PRINTER_ATTRIBUTES));
  EXPECT_EQ(ippGetStatusCode(reply.get()), IPP_STATUS_ERROR_BAD_REQUEST);
  EXPECT_EQ(text(reply.get(), "status-message"), IPPError::malformed().description());
}

TEST_F(IPPService, TheListenerServesTheServiceUntilStopped) {
  // A second service beside the fixture's, on the same engine and room, so what capable() plants
  // serves it too.
  auto connection = peer_;
  connection.localPort = 0;  // the system's choice: no fixed port outside a namespace
  auto service = PrintIPPService::create(connection, engine_);
  // No port before start() and none after stop(), even though the connection names one.
  EXPECT_EQ(runBlocking(service->listeningPort()), std::nullopt);
  runBlocking(service->start());
  auto port = runBlocking(service->listeningPort());
  ASSERT_TRUE(port);
  // Planted after the start: the service looks the capability up when it answers, not when it
  // begins to listen.
  capable();
  auto body = request(IPP_OP_GET_PRINTER_ATTRIBUTES);
  auto reply = HttpTestClient("127.0.0.1", *port)
                   .send("POST", "/ipp/print", {{"Content-Type", "application/ipp"}},
                         std::string(body.begin(), body.end()));
  // HTTP's 200 says that an IPP reply came back; whether the operation worked stands in the
  // reply's own status, checked below.
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.headers["content-type"], "application/ipp");
  EXPECT_EQ(statusOf(toBytes(reply.body)), 0);
  runBlocking(service->stop());
  EXPECT_EQ(runBlocking(service->listeningPort()), std::nullopt);
  EXPECT_THROW(HttpTestClient("127.0.0.1", *port).send("POST", "/ipp/print"), std::runtime_error)
      << "nothing listens any more";
}

TEST_F(IPPService, TheObserverSeesEveryOperationWithItsStatus) {
  ask(request(IPP_OP_GET_PRINTER_ATTRIBUTES));
  capable();
  ask(request(IPP_OP_CREATE_JOB));
  // One byte has no operation to name, so this request is answered but not reported, and two
  // entries remain. The first is 0x0502 because it was asked before the capability was there.
  answer(Bytes{0x02});
  EXPECT_EQ(seen_, (std::vector<std::pair<std::uint16_t, std::uint16_t>>{{0x000B, 0x0502},
                                                                         {0x0005, 0x0000}}));
}

}  // namespace
}  // namespace kv::test
