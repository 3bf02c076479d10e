// The peer's loopback IPP printer between a real CUPS and the peer's engine:
// the peer node serves its printer on its port, installs its queue with the
// queue installer once it holds the host printer's capability, and lp, cancel
// and CUPS' own ipp backend do the rest. Runs in a private network namespace,
// so the fixed loopback ports are this test's own.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "fixtures/HttpTestClient.h"
#include "fixtures/LibcupsMessages.h"
#include "fixtures/NetworkNamespace.h"
#include "fixtures/TempFolder.h"
#include "fixtures/TwoStations.h"

namespace kv::test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

const std::string testPage = "/usr/share/cups/data/default-testpage.pdf";
// This is an upper limit, not a fixed pause: the waits poll and end as soon as their condition
// holds.
constexpr auto cupsWait = 30s;

// A test calls pair(), then fetchCapability(), then installQueue(), and prints after that. pair()
// fills room_ and port_, which the other helpers use, so none of them is useful before it. The
// stations are new for each test, so local job numbers begin at 1.
class NetnsLoopbackPrinter : public ::testing::Test {
 protected:
  void SetUp() override {
    KV_REQUIRE_NETWORK_NAMESPACE();
    // Pairing is left to the tests, since they choose between a normal and a read-only share and
    // one looks at the printer before the capability arrives.
    stations_ = std::make_unique<TwoStations>(TwoStationsOptions{.pair = false});
  }

  // The host shares its virtual printer, the peer joins and serves its
  // loopback printer; the capability has not reached the peer yet.
  void pair(bool readOnly = false) {
    auto shared = stations_->host().require("share " + std::string(TwoStations::queueName) +
                                            (readOnly ? " true" : " false") + " Büro");
    room_ = shared["room"];
    // The host's answer names a code file, and the peer joins by reading that file.
    peer().require("join " + shared["codeFile"].get<std::string>());
    // The answer maps each room to the port its printer listens on.
    auto ports = peer().require("serve-ipp")["ports"];
    port_ = ports[room_].get<std::uint16_t>();
  }
  void TearDown() override {
    // The logs are printed just for a failed test. stations_ is still null if SetUp ended before
    // creating it.
    if (HasFailure() && stations_) {
      std::cout << "--- cupsd error log\n"
                << stations_->cups().logTail(stations_->cups().errorLogPath(), 80)
                << "--- peer log\n"
                << stations_->peer().logText();
    }
  }

  EngineStation& peer() { return stations_->peer(); }
  CupsFixture& cups() { return stations_->cups(); }

  // The peer's pass fetches the host printer's capability (relay use forced:
  // no direct channel is waited for).
  void fetchCapability() {
    peer().require("probe-tick true");
    // ASSERT_TRUE leaves this helper and not the calling test. After a failure here the test goes
    // on and usually fails again when it installs the queue.
    ASSERT_TRUE(peer().overview()["capabilities"].contains(room_));
  }
  // require() throws when the station refuses the command, which is how a test sees that the queue
  // cannot be installed yet.
  std::string installQueue() { return peer().require("install-queue " + room_)["queue"]; }

  // lp to the queue; the CUPS request id ("<queue>-<n>").
  std::string print(const std::string& queue, const std::string& file,
                    const std::vector<std::string>& options = {}) {
    // Each option becomes its own "-o" pair, and the file comes last.
    std::vector<std::string> argv{"/usr/bin/lp", "-d", queue};
    for (const auto& option : options) {
      argv.push_back("-o");
      argv.push_back(option);
    }
    argv.push_back(file);
    auto result = cups().runTool(argv);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    std::smatch match;
    // The pattern stops at the first blank: "request id is Office-7 (1 file(s))" gives "Office-7".
    // Without a match the result is empty, and a later cancel with it cannot succeed.
    if (!std::regex_search(result.output, match, std::regex("request id is (\\S+)"))) return "";
    return match[1];
  }

  // The peer's job with that local number once it satisfies the condition.
  std::optional<Json> jobWhen(int number, const std::function<bool(const Json&)>& condition,
                              std::chrono::milliseconds timeout = cupsWait) {
    std::optional<Json> found;
    // The result of waitUntil is not needed: after a timeout found is still empty, and that is
    // what the caller checks. Each round asks for a new overview, so the job returned is the state
    // that met the condition.
    waitUntil(
        [&] {
          auto overview = peer().overview();
          for (const auto& job : overview["jobs"])
            if (job["localNumber"] == number && condition(job)) found = job;
          return found.has_value();
        },
        timeout, 100ms);
    return found;
  }
  static auto inPhase(const std::string& phase) {
    // The phase is captured by value because the returned condition outlives the argument.
    return [phase](const Json& job) { return job["report"]["phase"] == phase; };
  }

  // The queue's CUPS jobs that have not ended.
  std::string openCupsJobs(const std::string& queue) {
    // lpstat prints nothing once no open job is left, so empty output means that all have ended.
    // Jobs that CUPS holds or has stopped still count as open.
    return cups().runTool({"/usr/bin/lpstat", "-W", "not-completed", "-o", queue}).output;
  }
  bool cupsJobsEnd(const std::string& queue) {
    return waitUntil([&] { return openCupsJobs(queue).empty(); }, cupsWait, 200ms);
  }

  // Pairs of IPP operation code and status code, as the peer's printer logged them.
  std::vector<std::pair<int, int>> answered() {
    std::vector<std::pair<int, int>> log;
    auto reply = peer().require("ipp-log");
    for (const auto& entry : reply["log"]) log.emplace_back(entry["operation"], entry["status"]);
    return log;
  }

  // One IPP request straight to the peer's printer, written and read by libcups.
  IppPtr post(ipp_op_t operation, const std::string& document = {}) {
    // ippNewRequest already puts in the charset and language attributes that have to come first,
    // so the printer's address can follow directly.
    IppPtr request(ippNewRequest(operation));
    std::string uri = "ipp://127.0.0.1:" + std::to_string(port_) + "/ipp/print";
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                 uri.c_str());
    // A Send-Document must name its job and say whether more documents follow. Job 1 need not
    // exist: the test that sends this expects a refusal before any job matters.
    if (operation == IPP_OP_SEND_DOCUMENT) {
      ippAddInteger(request.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", 1);
      ippAddBoolean(request.get(), IPP_TAG_OPERATION, "last-document", 1);
    }
    auto bytes = writeWithLibcups(request.get());
    std::string body(bytes.begin(), bytes.end());
    // In IPP the document follows the encoded attributes directly, in the same HTTP body.
    body += document;
    auto reply = HttpTestClient("127.0.0.1", port_)
                     .send("POST", "/ipp/print", {{"Content-Type", "application/ipp"}}, body);
    // HTTP says 200 even where the printer refuses the operation; the refusal is the IPP status
    // inside the reply.
    EXPECT_EQ(reply.status, 200);
    return readWithLibcups(std::vector<std::uint8_t>(reply.body.begin(), reply.body.end()));
  }

  std::unique_ptr<TwoStations> stations_;
  std::string room_;
  std::uint16_t port_ = 0;
  TempFolder folder_{"kv-loopback"};
};

TEST_F(NetnsLoopbackPrinter, TheQueueInstallsWithTheCapabilityAndLpQueuesThroughCreateJob) {
  pair();
  auto early = post(IPP_OP_GET_PRINTER_ATTRIBUTES);
  ASSERT_TRUE(early);
  // 0x0502 is IPP's server-error-service-unavailable: the printer is reachable but has no
  // capability to describe yet.
  EXPECT_EQ(ippGetStatusCode(early.get()), 0x0502);
  EXPECT_THROW(installQueue(), std::runtime_error) << "no queue before the capability";

  fetchCapability();
  auto queue = installQueue();
  EXPECT_EQ(queue.rfind("Kestrovane_", 0), 0u);
  print(queue, testPage);
  auto job = jobWhen(1, inPhase("queued"));
  ASSERT_TRUE(job) << peer().overview().dump();
  // The overview shows the sealed manifest as a flag, not as its text.
  EXPECT_EQ((*job)["ciphertext"], true);
  // Going from waiting to queued does not raise the revision.
  EXPECT_EQ((*job)["report"]["revision"], 1);
  auto blocks = peer().root() / "payloads" / (*job)["id"].get<std::string>();
  EXPECT_FALSE(namesIn(blocks).empty());

  // The log is read after the job is queued, so the exchange that brought the document is already
  // in it.
  auto log = answered();
  auto count = [&](int operation, int status) {
    return std::count(log.begin(), log.end(), std::pair{operation, status});
  };
  // The one refused query is the test's own post() above; the failed installation added no second
  // one.
  EXPECT_EQ(count(0x000B, 0x0502), 1) << "Get-Printer-Attributes before the capability";
  EXPECT_EQ(count(0x0005, 0), 1) << "Create-Job";
  EXPECT_EQ(count(0x0006, 0), 1) << "Send-Document";
  EXPECT_EQ(count(0x0002, 0), 0) << "no Print-Job";
}

TEST_F(NetnsLoopbackPrinter, AJobThatCannotGoOnEndsItsCupsJobAndTheNextIsDelivered) {
  pair();
  fetchCapability();
  auto queue = installQueue();
  auto text = folder_ / "notes.txt";
  std::ofstream(text) << "plain text is none of the four formats\n";
  // With "raw" CUPS passes the file on unfiltered. Without it CUPS would try to convert the text,
  // and the peer's printer would not see an unsupported format.
  print(queue, text.string(), {"raw"});
  auto failed = jobWhen(1, inPhase("failed"));
  ASSERT_TRUE(failed) << peer().overview().dump();
  EXPECT_EQ((*failed)["report"]["message"], "Nicht unterstütztes Druckformat.");
  // The refused job must also end in CUPS. If it stayed open there, it could hold up the queue for
  // the job printed next.
  EXPECT_TRUE(cupsJobsEnd(queue)) << openCupsJobs(queue);

  print(queue, testPage);
  // The failed job keeps number 1, so the next one is 2.
  auto next = jobWhen(2, inPhase("queued"));
  ASSERT_TRUE(next) << "the queue went on";

  // The phase is set by command. It stands for a second way in which a job cannot go on, and it
  // has to end the CUPS job just as the failure did.
  peer().require("set-phase " + (*next)["id"].get<std::string>() + " uncertain");
  EXPECT_TRUE(cupsJobsEnd(queue)) << openCupsJobs(queue);
  print(queue, testPage);
  EXPECT_TRUE(jobWhen(3, inPhase("queued")));
}

TEST_F(NetnsLoopbackPrinter, CancellingTheCupsJobCancelsTheJob) {
  pair();
  fetchCapability();
  auto queue = installQueue();
  auto request = print(queue, testPage);
  auto queued = jobWhen(1, inPhase("queued"));
  ASSERT_TRUE(queued);
  // The id is needed after the cancellation to look for the job's block folder.
  auto id = (*queued)["id"].get<std::string>();
  EXPECT_EQ(cups().runTool({"/usr/bin/cancel", request}).exitCode, 0);
  auto cancelled = jobWhen(1, inPhase("cancelled"));
  ASSERT_TRUE(cancelled) << peer().overview().dump();
  EXPECT_EQ((*cancelled)["report"]["message"], "Lokal abgebrochen.");
  EXPECT_FALSE(std::filesystem::exists(peer().root() / "payloads" / id));
  EXPECT_TRUE(cupsJobsEnd(queue));

  // Once the pass has offered the job to the relay, cancelling seals one
  // cancellation for the next pass and leaves the phase to the host.
  request = print(queue, testPage);
  auto offered = jobWhen(2, inPhase("queued"));
  ASSERT_TRUE(offered);
  id = (*offered)["id"].get<std::string>();
  peer().require("probe-tick true");
  // The pass has already run when the command returns, so a short wait is enough here.
  ASSERT_TRUE(jobWhen(2, inPhase("atRelay"), 1s)) << peer().overview().dump();
  EXPECT_EQ(cups().runTool({"/usr/bin/cancel", request}).exitCode, 0);
  auto sealed = jobWhen(2, [](const Json& job) { return job.contains("cancelCiphertext"); });
  ASSERT_TRUE(sealed) << peer().overview().dump();
  EXPECT_EQ((*sealed)["report"]["phase"], "atRelay");
  EXPECT_EQ((*sealed)["report"]["revision"], 1);
  // The first pass sends the cancellation, and the second gives the peer the chance to send it
  // wrongly again.
  peer().require("probe-tick true");
  peer().require("probe-tick true");
  const std::string put = "PUT /v2/rooms/" + room_ + "/jobs/" + id + "/cancel";
  // The relay logs the status after the path, so the added " 2" waits for an answer in the 200
  // range.
  ASSERT_TRUE(waitUntil([&] { return stations_->relayLog().find(put + " 2") != std::string::npos; },
                        5s, 20ms))
      << stations_->relayLog();
  auto log = stations_->relayLog();
  // If the first and the last match are at the same place, there is exactly one such request,
  // whatever its status.
  EXPECT_EQ(log.find(put), log.rfind(put)) << "one cancellation reached the relay\n" << log;
  // The overview lists the newest job first, so entry 0 is job 2 and not the one cancelled
  // earlier.
  EXPECT_EQ(peer().overview()["jobs"][0]["report"]["phase"], "atRelay");
}

TEST_F(NetnsLoopbackPrinter, APausedShareRefusesJobsAndAnswersQueries) {
  pair(true);
  fetchCapability();
  EXPECT_EQ(peer().overview()["capabilities"][room_]["readOnly"], true);
  for (auto operation : {IPP_OP_PRINT_JOB, IPP_OP_CREATE_JOB, IPP_OP_SEND_DOCUMENT}) {
    // Create-Job carries no document; the other two operations do.
    auto reply = post(operation, operation == IPP_OP_CREATE_JOB ? "" : "%PDF-1.4\n%%EOF\n");
    ASSERT_TRUE(reply);
    EXPECT_EQ(ippGetStatusCode(reply.get()), IPP_STATUS_ERROR_FORBIDDEN);
    auto* message = ippFindAttribute(reply.get(), "status-message", IPP_TAG_TEXT);
    ASSERT_TRUE(message);
    EXPECT_STREQ(ippGetString(message, 0, nullptr),
                 "Druckausgabe ist gesperrt. Verbindungstest bleibt möglich.");
  }
  auto printer = post(IPP_OP_GET_PRINTER_ATTRIBUTES);
  EXPECT_EQ(ippGetStatusCode(printer.get()), IPP_STATUS_OK);
  auto* accepting = ippFindAttribute(printer.get(), "printer-is-accepting-jobs", IPP_TAG_BOOLEAN);
  ASSERT_TRUE(accepting);
  // The query itself succeeds, and the pause shows in this attribute, so a client can learn of it
  // without sending a job.
  EXPECT_FALSE(ippGetBoolean(accepting, 0));
  EXPECT_EQ(ippGetStatusCode(post(IPP_OP_GET_JOBS).get()), IPP_STATUS_OK);
  // The refusals come before a job is created, so the refused requests leave nothing behind.
  EXPECT_TRUE(peer().overview()["jobs"].empty());
}

// The tests above run through this one. The filter has to match the fixture's name: after a
// renaming it would select nothing. The variable is set before the macro so that the run inside
// the namespace sees it.
TEST(LoopbackPrinter, RunsInsideNamespace) {
  ScopedEnvironment environment;
  environment.set("KV_NETNS_LOOPBACK_IPV6", "1");  // the virtual printer listens on ::1 too
  KV_RUN_TESTS_IN_NETWORK_NAMESPACE("NetnsLoopbackPrinter.*");
}

}  // namespace
}  // namespace kv::test
