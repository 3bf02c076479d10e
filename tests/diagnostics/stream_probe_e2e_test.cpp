// The transport probe as two real kestrovane processes: the host shares a
// file queue of a private cupsd through kestrovane-relay on 127.0.0.1:18770,
// the peer joins with the code and sends its dummy document over the direct
// channel or the relay. Each side has a HOME of its own. Runs in a private
// network namespace (the relay's fixed port, ICE on the test addresses); the
// refusals that need neither relay nor CUPS run outside it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "base/ScopeGuard.h"
#include "base/Uuid.h"
#include "fixtures/CupsFixture.h"
#include "fixtures/LiveProgram.h"
#include "fixtures/NetworkNamespace.h"
#include "fixtures/ProbeStation.h"
#include "fixtures/ProgramRun.h"
#include "fixtures/RelayProcess.h"
#include "fixtures/TempFolder.h"
#include "records/TransferModels.h"

namespace kv::test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
namespace fs = std::filesystem;

const std::string program = ProbeStation::program();
const std::string readyLine = "STREAM_HOST_READY · Druckausgabe im Diagnosepfad ausgeschlossen";
const std::string passLine = "STREAM_HOST_PASS · Keine Druckaufträge erzeugt";
const std::string failedPrefix = "STREAM_PROBE_FAILED ";
constexpr auto runLimit = 90s;

std::string fileText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

using Station = ProbeStation;

struct Finished {
  int status = -1;
  std::string output, errors;
  long peakKiB = 0;
};

Finished finish(LiveProgram& side, std::chrono::milliseconds timeout = runLimit) {
  auto end = side.wait(timeout);
  if (!end) side.kill();
  return {end ? end->exitStatus : -2, side.output(), side.errors(), end ? end->peakKiB : 0};
}

// The relay and the CUPS of the whole namespaced suite.
class NetnsStreamProbe : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!NetworkNamespace::inside()) return;
    relay_ = new RelayProcess({"--listen", "127.0.0.1:18770"});
    cups_ = new CupsFixture();
    cups_->start();
    queue_ = new std::string(cups_->addFileQueue("Buero"));
  }
  static void TearDownTestSuite() {
    delete queue_;
    delete cups_;
    delete relay_;
    queue_ = nullptr;
    cups_ = nullptr;
    relay_ = nullptr;
  }
  void SetUp() override { KV_REQUIRE_NETWORK_NAMESPACE(); }

  static RelayProcess& relay() { return *relay_; }
  static CupsFixture& cups() { return *cups_; }
  static const std::string& queue() { return *queue_; }
  static std::string tokenInput() {
    return Json{{"print2", RelayProcess::testEnrollmentToken()}}.dump();
  }
  static std::size_t relayRequests() {
    std::istringstream log(relay().logText());
    std::size_t lines = 0;
    for (std::string line; std::getline(log, line);) ++lines;
    return lines;
  }

  // The host side, its input written and closed; waits for READY.
  std::unique_ptr<LiveProgram> startHost(const Station& host, const std::string& session,
                                         std::vector<std::string> more = {},
                                         std::vector<std::string> environment = {}) {
    std::vector<std::string> argv = {program,
                                     "--stream-probe-host",
                                     "--queue",
                                     queue(),
                                     "--invitation-file",
                                     host.file("invitation.txt").string(),
                                     "--probe-output",
                                     host.file("result.json").string(),
                                     "--probe-session",
                                     session,
                                     "--probe-loopback"};
    argv.insert(argv.end(), more.begin(), more.end());
    auto side = std::make_unique<LiveProgram>(
        argv, host.environment(cups().socketPath(), std::move(environment)));
    side->write(tokenInput());
    side->closeInput();
    auto line = side->readLine(60s);
    EXPECT_EQ(line, readyLine) << side->errors();
    return side;
  }
  // The peer side with the host's code (blanks and a line feed around it).
  std::unique_ptr<LiveProgram> startPeer(const Station& peer, const Station& host,
                                         const std::string& session,
                                         std::vector<std::string> more = {},
                                         std::vector<std::string> environment = {}) {
    std::vector<std::string> argv = {program,           "--stream-probe-peer",
                                     "--probe-output",  peer.file("result.json").string(),
                                     "--probe-session", session};
    argv.insert(argv.end(), more.begin(), more.end());
    auto side = std::make_unique<LiveProgram>(argv, peer.environment("", std::move(environment)));
    side->write("  " + fileText(host.file("invitation.txt")) + "\n");
    side->closeInput();
    return side;
  }

  static std::string roomOf(const Station& host) {
    return PairingInvitation::parse(fileText(host.file("invitation.txt"))).room;
  }

  // Runs one probe to its end and checks what both sides leave: the result
  // files, the lines, the room deleted, nothing printed or left over. The
  // environment entries go to both sides.
  void deliver(const std::vector<std::string>& hostArguments,
               const std::vector<std::string>& peerArguments, std::int64_t bytes,
               const std::string& transport, const std::vector<std::string>& environment = {}) {
    Station host("host"), peer("peer");
    std::string hostSession = Uuid::random().lower(), peerSession = Uuid::random().lower();
    auto hostSide = startHost(host, hostSession, hostArguments, environment);
    ASSERT_EQ(hostSide->output(), readyLine + "\n");
    auto code = fileText(host.file("invitation.txt"));
    EXPECT_TRUE(code.starts_with("KV1.")) << code;
    struct stat info {};
    ASSERT_EQ(::stat(host.file("invitation.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    std::string room = roomOf(host);

    auto peerSide = startPeer(peer, host, peerSession, peerArguments, environment);
    auto peerEnd = finish(*peerSide);
    auto hostEnd = finish(*hostSide);
    ASSERT_EQ(peerEnd.status, 0) << peerEnd.errors;
    ASSERT_EQ(hostEnd.status, 0) << hostEnd.errors;
    EXPECT_EQ(peerEnd.errors, "");
    EXPECT_EQ(hostEnd.errors, "");

    // The peer's line is its result file, without the line feed.
    std::string peerResult = fileText(peer.file("result.json"));
    EXPECT_EQ(peerEnd.output, peerResult + "\n");
    auto result = Json::parse(peerResult);
    std::string job = result.value("job", "");
    EXPECT_EQ(peerResult, Json({{"bytes", bytes},
                                {"job", job},
                                {"nativeJobs", 0},
                                {"ok", true},
                                {"payloadDeleted", true},
                                {"transport", transport}})
                              .dump());
    EXPECT_TRUE(Uuid::parse(job)) << peerResult;
    EXPECT_EQ(fileText(host.file("result.json")), Json({{"job", job},
                                                        {"nativeJobs", 0},
                                                        {"ok", true},
                                                        {"payloadDeleted", true},
                                                        {"transport", transport}})
                                                      .dump());
    EXPECT_EQ(hostEnd.output, readyLine + "\n" + passLine + "\n");

    // The share is withdrawn: the room is gone at the relay.
    EXPECT_NE(relay().logText().find("DELETE /v2/rooms/" + room + " 200"), std::string::npos)
        << relay().logText();
    // Nothing printed, no sealed block, no dummy document, no keychain.
    EXPECT_EQ(cups().runTool({"/usr/bin/lpstat", "-W", "all", "-o", queue()}).output, "");
    EXPECT_FALSE(fs::exists(cups().fileQueueOutput(queue())));
    auto hostFolder = host.probeFolder(hostSession, "host");
    auto peerFolder = peer.probeFolder(peerSession, "peer");
    EXPECT_TRUE(fs::exists(hostFolder / "jobs" / (job + ".json")));
    EXPECT_TRUE(fs::exists(peerFolder / "jobs" / (job + ".json")));
    EXPECT_FALSE(fs::exists(hostFolder / "payloads" / job));
    EXPECT_FALSE(fs::exists(peerFolder / "payloads" / job));
    EXPECT_FALSE(fs::exists(peerFolder / "test.pdf"));
    EXPECT_TRUE(host.keychainUntouched());
    EXPECT_TRUE(peer.keychainUntouched());
  }

  // A side that must fail: its status and the text of its failure line.
  static std::pair<int, std::string> failure(const Finished& end) {
    std::string text = end.errors;
    if (text.starts_with(failedPrefix) && text.ends_with("\n"))
      text = text.substr(failedPrefix.size(), text.size() - failedPrefix.size() - 1);
    else
      text = "<unexpected> " + text;
    return {end.status, text};
  }

 private:
  static inline RelayProcess* relay_ = nullptr;
  static inline CupsFixture* cups_ = nullptr;
  static inline std::string* queue_ = nullptr;
};

TEST(StreamProbe, RunsInsideNamespace) {
  KV_RUN_TESTS_IN_NETWORK_NAMESPACE("NetnsStreamProbe.*");
}

TEST_F(NetnsStreamProbe, FiveMebibytesGoDirectly) {
  deliver({}, {}, 5242880, "direct");
}

// The same suite's fixture in a namespace whose resolver cannot be reached.
class NoResolverStreamProbe : public NetnsStreamProbe {
 protected:
  void SetUp() override { KV_REQUIRE_NETWORK_NAMESPACE_WITHOUT_RESOLVER(); }
};

TEST(StreamProbe, RunsInsideNamespaceWithoutResolver) {
  KV_RUN_TESTS_IN_NETWORK_NAMESPACE_WITHOUT_RESOLVER("NoResolverStreamProbe.*");
}

TEST_F(NoResolverStreamProbe, DefaultStunServerThatCannotBeFoundStillGoesDirectly) {
  // No STUN server configured: the default one, whose name finds no answer.
  deliver({}, {}, 5242880, "direct", {"KESTROVANE_STUN_SERVER"});
}

TEST_F(NetnsStreamProbe, ForcedRelayFromEitherEndTakesTheRelay) {
  {
    SCOPED_TRACE("forced on both sides");
    deliver({"--force-proxy"}, {"--force-proxy", "--probe-megabytes", "2"}, 2097152, "proxy");
  }
  {
    // The peer offers the job to its direct transport, which finds no channel.
    SCOPED_TRACE("forced on the host only");
    deliver({"--force-proxy"}, {"--probe-megabytes", "1"}, 1048576, "proxy");
  }
  {
    // The host would take a channel; the peer's direct transport declines the job.
    SCOPED_TRACE("forced on the peer only");
    deliver({}, {"--force-proxy", "--probe-megabytes", "1"}, 1048576, "proxy");
  }
}

// Neither the dummy document nor a sealed block in a side's folder.
bool noDocumentLeft(const fs::path& folder) {
  std::error_code ignored;
  return !fs::exists(folder / "test.pdf") &&
         (!fs::exists(folder / "payloads") || fs::is_empty(folder / "payloads", ignored));
}

TEST_F(NetnsStreamProbe, StoppedSidesLeaveNeitherRoomNorFiles) {
  Station host("host"), peer("peer");
  std::string hostSession = Uuid::random().lower(), peerSession = Uuid::random().lower();
  auto hostSide = startHost(host, hostSession, {"--force-proxy"});
  std::string room = roomOf(host);
  auto peerSide = startPeer(peer, host, peerSession, {"--force-proxy", "--probe-megabytes", "128"});
  auto peerFolder = peer.probeFolder(peerSession, "peer");
  // The peer has joined and is sealing its document: nothing can reach the
  // host before the host is stopped.
  ASSERT_TRUE(waitUntil([&] { return fs::exists(peerFolder / "test.pdf"); }, 60s, 2ms))
      << peerSide->errors();

  ASSERT_EQ(::kill(hostSide->pid(), SIGTERM), 0);
  auto hostEnd = finish(*hostSide, 60s);
  EXPECT_EQ(failure(hostEnd), std::make_pair(1, std::string("Diagnose abgebrochen (SIGTERM).")));
  EXPECT_EQ(hostEnd.output, readyLine + "\n");
  EXPECT_NE(relay().logText().find("DELETE /v2/rooms/" + room + " 200"), std::string::npos)
      << relay().logText();
  EXPECT_TRUE(noDocumentLeft(host.probeFolder(hostSession, "host")));

  // Sealing, uploading or waiting by now, as the machine allows: each ends
  // the same way.
  ASSERT_EQ(::kill(peerSide->pid(), SIGTERM), 0);
  auto peerEnd = finish(*peerSide, 120s);
  EXPECT_EQ(failure(peerEnd), std::make_pair(1, std::string("Diagnose abgebrochen (SIGTERM).")));
  EXPECT_EQ(peerEnd.output, "");
  EXPECT_TRUE(noDocumentLeft(peerFolder));
  EXPECT_FALSE(fs::exists(peer.file("result.json")));
}

TEST_F(NetnsStreamProbe, InterruptedSidesEndSoonWhileTheRelayOrTheSchedulerHangs) {
  // SIGTERM to a side and its end, within the 15 s every mode has.
  auto interrupt = [](LiveProgram& side) {
    std::chrono::steady_clock::duration took{};
    side.signalAndWait(SIGTERM, 60s, took);
    EXPECT_LT(took, 15s);
    return finish(side, 0ms);
  };
  const auto interrupted = std::make_pair(1, std::string("Diagnose abgebrochen (SIGTERM)."));
  Station host("host"), peer("peer");
  auto hostSide = startHost(host, Uuid::random().lower(), {"--force-proxy"});
  {
    // The relay stops answering (its socket still takes connections).
    ASSERT_EQ(::kill(relay().pid(), SIGSTOP), 0);
    ScopeGuard resume([] { ::kill(relay().pid(), SIGCONT); });
    // The peer waits for the answer to its claim.
    auto peerSide = startPeer(peer, host, Uuid::random().lower());
    EXPECT_FALSE(peerSide->wait(3s)) << peerSide->errors();
    auto peerEnd = interrupt(*peerSide);
    EXPECT_EQ(failure(peerEnd), interrupted);
    EXPECT_EQ(peerEnd.output, "");
    // The host in its passes; its withdrawal cannot reach the relay.
    auto hostEnd = interrupt(*hostSide);
    EXPECT_EQ(failure(hostEnd), interrupted);
    EXPECT_EQ(hostEnd.output, readyLine + "\n");
  }

  // A host that waits on the scheduler for its printer.
  cups().holdScheduler();
  ScopeGuard release([] { cups().releaseScheduler(); });
  Station waiting("waiting");
  LiveProgram waitingSide({program, "--stream-probe-host", "--queue", queue(), "--invitation-file",
                           waiting.file("invitation.txt").string(), "--probe-output",
                           waiting.file("result.json").string(), "--probe-loopback"},
                          waiting.environment(cups().socketPath()));
  waitingSide.write(tokenInput());
  waitingSide.closeInput();
  EXPECT_FALSE(waitingSide.wait(3s)) << waitingSide.errors();
  auto waitingEnd = interrupt(waitingSide);
  EXPECT_EQ(failure(waitingEnd), interrupted);
  EXPECT_EQ(waitingEnd.output, "");
}

TEST_F(NetnsStreamProbe, AKilledPeersDocumentGoesWithTheNextPeerRunButARunningPeersStays) {
  Station host("host"), peer("peer");
  auto hostSide = startHost(host, Uuid::random().lower(), {"--force-proxy"});
  std::string killedSession = Uuid::random().lower();
  auto killed = startPeer(peer, host, killedSession, {"--force-proxy", "--probe-megabytes", "128"});
  auto killedFolder = peer.probeFolder(killedSession, "peer");
  ASSERT_TRUE(waitUntil([&] { return fs::exists(killedFolder / "payloads"); }, 60s, 2ms))
      << killed->errors();
  killed->kill();  // SIGKILL: no clean-up of its own
  ASSERT_FALSE(noDocumentLeft(killedFolder)) << "the document or its blocks, as sealing went";

  // A peer that runs meanwhile, waiting for its code, its folder as long untouched.
  std::string runningSession = Uuid::random().lower();
  LiveProgram running({program, "--stream-probe-peer", "--probe-output",
                       peer.file("running.json").string(), "--probe-session", runningSession},
                      peer.environment(""));
  auto runningFolder = peer.probeFolder(runningSession, "peer");
  ASSERT_TRUE(waitUntil([&] { return fs::exists(runningFolder); }, 30s)) << running.errors();
  std::ofstream(runningFolder / "test.pdf") << "%PDF-1.7\n";
  setAge(killedFolder, 600);
  setAge(runningFolder, 600);

  // The next peer run, of any session, ends at once on its empty input.
  auto later = runProgram(
      {program, "--stream-probe-peer", "--probe-output", peer.file("later.json").string()},
      peer.environment(""), "", 30s);
  EXPECT_EQ(later.errors, failedPrefix + "Ungültiger Verbindungscode.\n");
  EXPECT_TRUE(noDocumentLeft(killedFolder));
  EXPECT_TRUE(fs::exists(killedFolder / "jobs")) << "the job files stay, as after every run";
  EXPECT_TRUE(fs::exists(runningFolder / "test.pdf"));

  running.closeInput();
  EXPECT_EQ(finish(running, 30s).status, 1);
  ASSERT_EQ(::kill(hostSide->pid(), SIGTERM), 0);
  EXPECT_EQ(finish(*hostSide, 60s).status, 1);
}

TEST_F(NetnsStreamProbe, HostRefusesBeforeAnyRelayRequest) {
  struct Case {
    const char* what;
    std::vector<std::string> arguments;  // replacing the defaults' tail
    std::string input;
    bool closeInput;
    std::string text;
  };
  const std::string printerMissing = "Diagnosedrucker fehlt.";
  const std::string invalidInput = "Ungültige Einrichtung.";
  std::vector<Case> cases = {
      // The printer is looked for before the input is read: the input stays
      // open and is never read.
      {"queue not a local printer", {"--queue", "Nirgends"}, "[", false, printerMissing},
      {"no invitation file", {"--invitation-file", ""}, "[", false, printerMissing},
      {"empty input", {}, "", true, invalidInput},
      {"array", {}, "[]", true, invalidInput},
      {"non-string value", {}, R"({"print1":1})", true, invalidInput},
      {"input over 8192 bytes",
       {},
       R"({"print2":")" + std::string(8200, 'a') + "\"}",
       true,
       invalidInput},
      {"no built-in relay has that host",
       {"--probe-relay", "relay.unknown.example"},
       "{}",
       true,
       "Die Freigabefunktion ist auf diesem Computer noch nicht eingerichtet."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Station host("host");
    // The case's options come first: only an option's first occurrence counts.
    std::vector<std::string> argv = {program, "--stream-probe-host"};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    std::vector<std::string> defaults = {"--probe-output",    host.file("r").string(),
                                         "--invitation-file", host.file("i").string(),
                                         "--queue",           queue()};
    argv.insert(argv.end(), defaults.begin(), defaults.end());
    if (c.arguments.empty() || c.arguments[0] != "--probe-relay")
      argv.push_back("--probe-loopback");
    std::size_t before = relayRequests();
    LiveProgram side(argv, host.environment(cups().socketPath()));
    side.write(c.input);
    if (c.closeInput) side.closeInput();
    auto end = finish(side, 30s);
    EXPECT_EQ(failure(end), std::make_pair(1, c.text));
    EXPECT_EQ(end.output, "");
    EXPECT_EQ(relayRequests(), before) << relay().logText();
    EXPECT_FALSE(fs::exists(host.file("i")));
    EXPECT_FALSE(fs::exists(host.file("r")));
    EXPECT_TRUE(host.keychainUntouched());
  }
}

TEST_F(NetnsStreamProbe, HostWithEmptyTokensStillAsksTheRelay) {
  Station host("host");
  std::size_t before = relayRequests();
  LiveProgram side(
      {program, "--stream-probe-host", "--probe-loopback", "--queue", queue(), "--invitation-file",
       host.file("i").string(), "--probe-output", host.file("r").string()},
      host.environment(cups().socketPath()));
  side.write("{}");
  side.closeInput();
  auto end = finish(side, 30s);
  EXPECT_EQ(end.status, 1);
  EXPECT_TRUE(end.errors.starts_with(failedPrefix)) << end.errors;
  // The room's creation was refused for the device, which then could not enrol.
  EXPECT_GT(relayRequests(), before);
  EXPECT_NE(relay().logText().find("POST /v2/rooms 403"), std::string::npos) << relay().logText();
  EXPECT_FALSE(fs::exists(host.file("i")));
}

TEST_F(NetnsStreamProbe, PeerRefusesAnOversizedCodeBeforeAnyRelayRequest) {
  Station peer("peer");
  std::size_t before = relayRequests();
  LiveProgram side({program, "--stream-probe-peer", "--probe-output", peer.file("r").string()},
                   peer.environment(""));
  side.write(std::string(65537, ' '));
  side.closeInput();
  auto end = finish(side, 30s);
  EXPECT_EQ(failure(end), std::make_pair(1, std::string("Ungültiger Verbindungscode.")));
  EXPECT_EQ(relayRequests(), before);
}

TEST_F(NetnsStreamProbe, ReusedHostFolderWaitsForItsOwnShare) {
  // A first run leaves a job in phase received in the host's folder.
  Station host("host"), peer("peer");
  std::string session = Uuid::random().lower();
  {
    auto hostSide = startHost(host, session, {"--force-proxy"});
    auto peerSide =
        startPeer(peer, host, Uuid::random().lower(), {"--force-proxy", "--probe-megabytes", "1"});
    ASSERT_EQ(finish(*peerSide).status, 0);
    ASSERT_EQ(finish(*hostSide).status, 0);
  }
  fs::remove(host.file("result.json"));
  // The same session again, without a peer: the earlier job is not this
  // share's, so the host waits until its deadline.
  auto hostSide =
      startHost(host, session, {"--force-proxy"}, {"KESTROVANE_PROBE_DEADLINE_SECONDS=2"});
  auto end = finish(*hostSide, 30s);
  EXPECT_EQ(failure(end), std::make_pair(1, std::string("Diagnose am Ziel abgelaufen.")));
  EXPECT_EQ(end.output, readyLine + "\n");
  EXPECT_FALSE(fs::exists(host.file("result.json")));
}

TEST_F(NetnsStreamProbe, PeerJobExpiredAtTheRelayEndsThePeerAtOnce) {
  Station host("host"), peer("peer");
  auto hostSide = startHost(host, Uuid::random().lower(), {"--force-proxy"});
  // The host is gone before the job comes; its share stays at the relay.
  hostSide->kill();
  std::string room = roomOf(host);
  std::string session = Uuid::random().lower();
  auto peerSide = startPeer(peer, host, session, {"--force-proxy", "--probe-megabytes", "1"});

  // The job has gone to the relay once the peer's job file says so.
  std::string job;
  auto jobs = peer.probeFolder(session, "peer") / "jobs";
  ASSERT_TRUE(waitUntil(
      [&] {
        if (!fs::exists(jobs)) return false;
        for (const auto& entry : fs::directory_iterator(jobs)) {
          auto stored = Json::parse(fileText(entry.path()), nullptr, false);
          if (stored.is_object() && stored["report"]["phase"] == "atRelay") job = stored["id"];
        }
        return !job.empty();
      },
      30s, 50ms))
      << peerSide->errors();
  ASSERT_TRUE(relay().expireJob(room, job));
  auto started = std::chrono::steady_clock::now();
  auto end = finish(*peerSide, 30s);
  EXPECT_EQ(
      failure(end),
      std::make_pair(1, std::string("Übertragung abgelaufen. Bitte bei Bedarf erneut senden.")));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_EQ(end.output, "");
  EXPECT_FALSE(fs::exists(peer.file("result.json")));
}

// Refusals before anything is created: no relay, no CUPS, no namespace.
TEST(StreamProbe, InvalidRunCreatesNothing) {
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
  };
  std::vector<Case> cases = {
      {"session not a UUID",
       {"--stream-probe-peer", "--probe-session", "nope", "--probe-output", "r"}},
      {"session one character short",
       {"--stream-probe-host", "--probe-session", "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f",
        "--probe-output", "r"}},
      {"output absent", {"--stream-probe-host"}},
      {"output empty", {"--stream-probe-peer", "--probe-output", ""}},
      {"output the last argument", {"--stream-probe-peer", "--probe-output"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Station station("invalid");
    auto data = station.folder() / "not-yet";
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    auto env = station.environment("", {"XDG_DATA_HOME=" + data.string()});
    auto run = runProgram(argv, env, "", 30s);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.errors, failedPrefix + "Ungültiger Diagnoselauf.\n");
    EXPECT_EQ(run.output, "");
    EXPECT_FALSE(fs::exists(data));
  }
}

}  // namespace
}  // namespace kv::test
