// The pairing self-test as an operator runs it: two kestrovane processes, each
// in a home of its own (HOME, XDG folders, temporary folder), a real relay as
// the built-in print1 with its enrolment token stored by the program, and a
// private cupsd with a virtual printer. Inside a private network namespace
// (the peer's loopback printer takes port 18640).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <asio.hpp>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>

#include "app/StationHome.h"
#include "base/Json.h"
#include "base/ScopeGuard.h"
#include "fixtures/CupsFixture.h"
#include "fixtures/EngineStation.h"
#include "fixtures/FixtureProcess.h"
#include "fixtures/LiveProgram.h"
#include "fixtures/NetworkNamespace.h"
#include "fixtures/RelayProcess.h"
#include "fixtures/TempFolder.h"
#include "records/ConnectionVault.h"
#include "records/FileSecretStore.h"
#include "records/TransferModels.h"

namespace kv::test {
namespace {

using namespace std::chrono_literals;

std::string readText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Every file below a folder with its contents, the vault left out (the device
// key may be made there on first use).
std::map<std::string, std::string> contents(const std::filesystem::path& folder) {
  std::map<std::string, std::string> files;
  std::error_code ignored;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ignored);
       it != std::filesystem::recursive_directory_iterator(); ++it) {
    auto relative = std::filesystem::relative(it->path(), folder).string();
    if (relative.rfind("vault", 0) == 0) continue;
    files[relative] = it->is_regular_file() ? readText(it->path()) : "<folder>";
  }
  return files;
}

// One computer: its home, with its own temporary folder.
struct Computer {
  StationHome home;
  std::filesystem::path temporary;

  Computer(const CupsFixture& cups, const RelayProcess& relay)
      : home(cups.socketPath(), relay.baseUrl()), temporary(home.path() / "tmp") {
    std::filesystem::create_directories(temporary);
    const auto& token = RelayProcess::testEnrollmentToken();
    auto configured =
        run({"--configure-relays"}, R"({"print1":")" + token + R"(","print2":")" + token + R"("})");
    EXPECT_EQ(configured.exitStatus, 0) << configured.errors;
  }
  std::vector<std::string> environment() const {
    std::vector<std::string> env;
    for (auto& entry : home.environment())
      if (entry.rfind("TMPDIR=", 0) != 0) env.push_back(entry);
    env.push_back("TMPDIR=" + temporary.string());
    return env;
  }
  std::vector<std::string> argv(const std::vector<std::string>& arguments) const {
    std::vector<std::string> all{kestrovanePath()};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return all;
  }
  ProgramRun run(const std::vector<std::string>& arguments, const std::string& input = "") const {
    return runProgram(argv(arguments), environment(), input, 90s);
  }
  FixtureProcess start(const std::vector<std::string>& arguments, const std::string& log) const {
    return FixtureProcess::start(argv(arguments), environment(), log);
  }
  // The stored connection list ("stations"), or none.
  std::optional<std::string> stations() const {
    FileSecretStore vault(home.storageRoot() / "vault/secrets.json");
    auto item = vault.copy(ConnectionVault::service, ConnectionVault::stationsAccount);
    if (!item.data) return std::nullopt;
    return std::string(item.data->begin(), item.data->end());
  }
  std::set<std::filesystem::path> pairingRoots() const {
    std::set<std::filesystem::path> roots;
    for (const auto& entry : std::filesystem::directory_iterator(temporary))
      if (entry.path().filename().string().rfind("Kestrovane-Pairing-", 0) == 0)
        roots.insert(entry.path());
    return roots;
  }
  bool pairingRootsLeft() const { return !pairingRoots().empty(); }
};

// Whether the process holds a TCP connection to the loopback port (the
// connection counts from the handshake on, before the server accepts it).
bool connectedTo(pid_t pid, std::uint16_t port) {
  std::set<std::string> sockets;
  std::error_code ignored;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ignored)) {
    auto target = std::filesystem::read_symlink(entry.path(), ignored).string();
    if (target.rfind("socket:[", 0) == 0) sockets.insert(target.substr(8, target.size() - 9));
  }
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
        timeout >> inode;
    if (state == "01" && std::stoul(remote.substr(remote.find(':') + 1), nullptr, 16) == port &&
        sockets.contains(inode))
      return true;
  }
  return false;
}

// The CUPS queue the peer installs for a room: its id with "_" for "-".
std::string queueFor(const std::string& room) {
  std::string queue = "Kestrovane_" + room;
  std::replace(queue.begin(), queue.end(), '-', '_');
  return queue;
}

class PairingSelfTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!NetworkNamespace::inside()) return;
    cups = new CupsFixture();
    cups->start();
    cups->addEverywhereQueue(printer);
  }
  static void TearDownTestSuite() {
    delete cups;
    cups = nullptr;
  }
  void SetUp() override {
    KV_REQUIRE_NETWORK_NAMESPACE();
    relay = std::make_unique<RelayProcess>(std::vector<std::string>{"--node", "print1"});
    host = std::make_unique<Computer>(*cups, *relay);
    peer = std::make_unique<Computer>(*cups, *relay);
  }
  std::size_t relayLines() { return count(relay->logText(), "\n"); }

  // A pairing host that runs until it is stopped, once it is ready; its log
  // in log.
  FixtureProcess startHost(const std::filesystem::path& codeFile,
                           const std::filesystem::path& log) {
    auto process = host->start({"--pairing-host-test", "--queue", printer, "--invitation-file",
                                codeFile.string(), "--seconds", "1800"},
                               log.string());
    EXPECT_TRUE(waitUntil([&] { return readText(log).find(ready) != std::string::npos; }, 30s))
        << readText(log);
    return process;
  }
  // The host station of the share as an engine node, which can share without
  // pausing and resume a paused share.
  std::unique_ptr<EngineStation> hostNode() {
    auto node = std::make_unique<EngineStation>("kv-pairing-node");
    node->setEnvironment(
        {"KESTROVANE_RELAY_URL_PRINT1=" + relay->baseUrl(), "CUPS_SERVER=" + cups->socketPath()});
    node->setArguments({"--relay-token", RelayProcess::testEnrollmentToken(), "--persist"});
    node->start();
    return node;
  }

  static inline const std::string ready = "PAIRING_HOST_READY · Druckausgabe gesperrt\n";

  static constexpr const char* printer = "Studio";
  static inline CupsFixture* cups = nullptr;
  std::unique_ptr<RelayProcess> relay;
  std::unique_ptr<Computer> host, peer;
};

TEST_F(PairingSelfTest, PeerPassesAgainstAPausedShareAndTheHostWithdrawsIt) {
  auto hostStationsBefore = host->stations(), peerStationsBefore = peer->stations();
  auto hostRootBefore = contents(host->home.storageRoot());
  auto peerRootBefore = contents(peer->home.storageRoot());
  auto codeFile = host->home.path() / "invitation.code";
  auto hostLog = host->home.log("pairing-host");

  auto hostProcess = host->start({"--pairing-host-test", "--queue", printer, "--invitation-file",
                                  codeFile.string(), "--seconds", "10"},
                                 hostLog.string());
  const std::string ready = "PAIRING_HOST_READY · Druckausgabe gesperrt\n";
  ASSERT_TRUE(waitUntil([&] { return readText(hostLog).find(ready) != std::string::npos; }, 30s))
      << readText(hostLog);
  auto readyAt = std::chrono::steady_clock::now();
  struct stat info {};
  ASSERT_EQ(::stat(codeFile.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  auto code = readText(codeFile);
  EXPECT_EQ(code.rfind("KV1.", 0), 0u);
  EXPECT_EQ(code.find('\n'), std::string::npos);
  auto room = PairingInvitation::parse(code).room;

  auto result = peer->run({"--pairing-peer-test"}, code + "\n");
  // The installer's queue name: the room id with "_" for "-".
  std::string queue = "Kestrovane_" + room;
  std::replace(queue.begin(), queue.end(), '-', '_');
  EXPECT_EQ(result.exitStatus, 0) << result.output << result.errors;
  auto lines = std::vector<std::string>();
  {
    std::istringstream in(result.output);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  }
  ASSERT_EQ(lines.size(), 4u) << result.output << result.errors;
  EXPECT_EQ(lines[0], "SYSTEM_PRINTER_INSTALLED " + queue);
  EXPECT_EQ(lines[1], "ENCRYPTED_ROUNDTRIP_PASS · Andere App und Druckerzuordnung bestätigt");
  EXPECT_EQ(lines[2], "PRINT_BLOCK_PASS · IPP Create-Job abgewiesen; keine lokalen Aufträge");
  EXPECT_EQ(lines[3].rfind("APPKIT_PRINTER_NAMES ", 0), 0u);
  EXPECT_NE((" | " + lines[3].substr(21) + " | ").find(" | " + queue + " | "), std::string::npos)
      << lines[3];
  EXPECT_EQ(result.errors, "");

  // The host runs its time, stops and withdraws the share.
  ASSERT_TRUE(waitUntil([&] { return !hostProcess.running(); }, 30s));
  auto ran = std::chrono::steady_clock::now() - readyAt;
  EXPECT_TRUE(WIFEXITED(hostProcess.waitStatus()));
  EXPECT_EQ(WEXITSTATUS(hostProcess.waitStatus()), 0) << readText(hostLog);
  EXPECT_EQ(readText(hostLog), ready + "PAIRING_HOST_STOPPED\n");
  EXPECT_GE(ran, 9500ms);
  EXPECT_TRUE(waitUntil(
      [&] { return count(relay->logText(), "DELETE /v2/rooms/" + room + " 2") == 1; }, 5s))
      << relay->logText();

  // The peer's queue stays; nothing was printed; nothing stored on either side.
  auto listed = cups->runTool({"/usr/bin/lpstat", "-p", queue});
  EXPECT_EQ(listed.exitCode, 0) << listed.output;
  EXPECT_TRUE(cups->printedFiles(printer).empty());
  EXPECT_FALSE(host->pairingRootsLeft());
  EXPECT_FALSE(peer->pairingRootsLeft());
  EXPECT_EQ(host->stations(), hostStationsBefore);
  EXPECT_EQ(peer->stations(), peerStationsBefore);
  EXPECT_EQ(contents(host->home.storageRoot()), hostRootBefore);
  EXPECT_EQ(contents(peer->home.storageRoot()), peerRootBefore);
}

TEST_F(PairingSelfTest, FailuresEndWithTheFailureLine) {
  // Refused before any relay request.
  struct Case {
    const char* what;
    Computer* computer;
    std::vector<std::string> arguments;
    std::string input;
    std::string line;
  };
  auto codeFile = (host->home.path() / "code").string();
  std::vector<Case> cases = {
      {"host without invitation file",
       host.get(),
       {"--pairing-host-test", "--queue", printer},
       "",
       "PAIRING_TEST_FAILED Testdrucker fehlt.\n"},
      {"queue name in another case",
       host.get(),
       {"--pairing-host-test", "--queue", "studio", "--invitation-file", codeFile},
       "",
       "PAIRING_TEST_FAILED Testdrucker fehlt.\n"},
      {"both switches: the host side",
       host.get(),
       {"--pairing-peer-test", "--pairing-host-test"},
       "",
       "PAIRING_TEST_FAILED Testdrucker fehlt.\n"},
      {"peer with empty input",
       peer.get(),
       {"--pairing-peer-test"},
       "",
       "PAIRING_TEST_FAILED Ungültiger Verbindungscode.\n"},
      {"peer with more than 64 KiB",
       peer.get(),
       {"--pairing-peer-test"},
       "KV1." + std::string(70000, 'A'),
       "PAIRING_TEST_FAILED Ungültiger Verbindungscode.\n"},
  };
  for (const auto& c : cases) {
    auto result = c.computer->run(c.arguments, c.input);
    EXPECT_EQ(result.exitStatus, 1) << c.what;
    EXPECT_EQ(result.output, c.line) << c.what;
    EXPECT_EQ(result.errors, "") << c.what;
    EXPECT_FALSE(c.computer->pairingRootsLeft()) << c.what;
  }
  EXPECT_FALSE(std::filesystem::exists(codeFile));
  EXPECT_EQ(relayLines(), 0u) << relay->logText();

  // An invitation file that cannot be written: the share is withdrawn at once.
  auto folder = host->home.path() / "a-folder";
  std::filesystem::create_directories(folder);
  auto unwritable = host->run({"--pairing-host-test", "--queue", printer, "--invitation-file",
                               folder.string(), "--seconds", "10"});
  EXPECT_EQ(unwritable.exitStatus, 1);
  EXPECT_EQ(unwritable.output.rfind("PAIRING_TEST_FAILED ", 0), 0u) << unwritable.output;
  EXPECT_EQ(count(unwritable.output, "\n"), 1u) << unwritable.output;
  EXPECT_TRUE(waitUntil([&] { return count(relay->logText(), "DELETE /v2/rooms/") == 1; }, 5s))
      << relay->logText();
  EXPECT_EQ(count(relay->logText(), "DELETE /v2/rooms/"), 1u);
  EXPECT_FALSE(host->pairingRootsLeft());

  // The relay refuses the withdrawal.
  relay->injectFault("DELETE", "/rooms/", 500);
  auto refused =
      host->run({"--pairing-host-test", "--queue", printer, "--invitation-file", folder.string()});
  EXPECT_EQ(refused.exitStatus, 1);
  auto lines = refused.output;
  EXPECT_EQ(lines.rfind("PAIRING_TEST_FAILED ", 0), 0u) << lines;
  EXPECT_NE(lines.find("\nPAIRING_TEST_REVOKE_FAILED · Testfreigabe muss am Vermittler bereinigt "
                       "werden\n"),
            std::string::npos)
      << lines;
  EXPECT_EQ(lines.find("PAIRING_HOST_STOPPED"), std::string::npos);
  EXPECT_FALSE(host->pairingRootsLeft());
}

TEST_F(PairingSelfTest, PeerPassesBesideAStationOn18640AndAStoppedHostWithdrawsItsShare) {
  // A client station of this computer listens where the peer's first choice
  // would be.
  asio::io_context context;
  asio::ip::tcp::acceptor station(context, {asio::ip::address_v4::loopback(), 18640});
  auto codeFile = host->home.path() / "invitation.code";
  auto hostLog = host->home.log("pairing-host-stopped");
  auto hostProcess = startHost(codeFile, hostLog);
  auto code = readText(codeFile);
  auto room = PairingInvitation::parse(code).room;

  auto result = peer->run({"--pairing-peer-test"}, code);
  EXPECT_EQ(result.exitStatus, 0) << result.output << result.errors;
  EXPECT_EQ(result.output.rfind("SYSTEM_PRINTER_INSTALLED " + queueFor(room) + "\n", 0), 0u)
      << result.output;
  auto device = cups->runTool({"/usr/bin/lpstat", "-v", queueFor(room)});
  EXPECT_NE(device.output.find("ipp://127.0.0.1:18641/ipp/print"), std::string::npos)
      << device.output;

  // Stopped as a service manager stops it: the share is withdrawn, the
  // isolated folder deleted, and the failure line says why.
  ASSERT_EQ(::kill(hostProcess.pid(), SIGTERM), 0);
  ASSERT_TRUE(waitUntil([&] { return !hostProcess.running(); }, 30s));
  ASSERT_TRUE(WIFEXITED(hostProcess.waitStatus())) << "ended by the signal itself";
  EXPECT_EQ(WEXITSTATUS(hostProcess.waitStatus()), 1);
  EXPECT_EQ(readText(hostLog), ready + "PAIRING_TEST_FAILED Diagnose abgebrochen (SIGTERM).\n");
  EXPECT_EQ(count(relay->logText(), "DELETE /v2/rooms/" + room + " 2"), 1u) << relay->logText();
  EXPECT_FALSE(host->pairingRootsLeft());
  EXPECT_FALSE(peer->pairingRootsLeft());
}

// Two self-tests at once on one computer, each against a host of its own. The
// relay is stopped while both peers claim their rooms and let go once both
// wait for it, so the two joins choose their ports side by side, as two
// starts at the same moment can: each peer's loopback printer still gets a
// port of its own (the lowest two), and neither code is used up by a port the
// other took first.
TEST_F(PairingSelfTest, TwoPeersStartedTogetherBothPass) {
  std::vector<FixtureProcess> hosts;
  std::vector<std::string> rooms, codes;
  std::vector<std::unique_ptr<LiveProgram>> peers;
  for (const char* name : {"first", "second"}) {
    auto codeFile = host->home.path() / (std::string(name) + ".code");
    hosts.push_back(startHost(codeFile, host->home.log(std::string("pairing-host-") + name)));
    codes.push_back(readText(codeFile));
    rooms.push_back(PairingInvitation::parse(codes.back()).room);
    peers.push_back(
        std::make_unique<LiveProgram>(peer->argv({"--pairing-peer-test"}), peer->environment()));
  }
  {
    ASSERT_EQ(::kill(relay->pid(), SIGSTOP), 0);
    struct Resume {
      pid_t pid;
      ~Resume() { ::kill(pid, SIGCONT); }
    } resume{relay->pid()};
    for (std::size_t i = 0; i < peers.size(); ++i) {
      ASSERT_TRUE(peers[i]->write(codes[i]));
      peers[i]->closeInput();
    }
    EXPECT_TRUE(waitUntil(
        [&] {
          return connectedTo(peers[0]->pid(), relay->port()) &&
                 connectedTo(peers[1]->pid(), relay->port());
        },
        30s))
        << "both claims under way";
  }

  std::vector<std::optional<LiveProgram::End>> ends(peers.size());
  for (auto deadline = std::chrono::steady_clock::now() + 120s;
       std::chrono::steady_clock::now() < deadline && (!ends[0] || !ends[1]);)
    for (std::size_t i = 0; i < peers.size(); ++i)
      if (!ends[i]) ends[i] = peers[i]->wait(100ms);

  std::set<std::string> devices;
  for (std::size_t i = 0; i < peers.size(); ++i) {
    SCOPED_TRACE(rooms[i]);
    ASSERT_TRUE(ends[i]) << peers[i]->output();
    EXPECT_EQ(ends[i]->exitStatus, 0) << peers[i]->output() << peers[i]->errors();
    std::istringstream in(peers[i]->output());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 4u) << peers[i]->output() << peers[i]->errors();
    EXPECT_EQ(lines[0], "SYSTEM_PRINTER_INSTALLED " + queueFor(rooms[i]));
    EXPECT_EQ(lines[1], "ENCRYPTED_ROUNDTRIP_PASS · Andere App und Druckerzuordnung bestätigt");
    EXPECT_EQ(lines[2], "PRINT_BLOCK_PASS · IPP Create-Job abgewiesen; keine lokalen Aufträge");
    EXPECT_EQ(lines[3].rfind("APPKIT_PRINTER_NAMES ", 0), 0u);
    EXPECT_EQ(peers[i]->errors(), "");
    auto device = cups->runTool({"/usr/bin/lpstat", "-v", queueFor(rooms[i])});
    auto uri = device.output.find("ipp://127.0.0.1:");
    ASSERT_NE(uri, std::string::npos) << device.output;
    devices.insert(device.output.substr(uri, device.output.find('\n', uri) - uri));
  }
  EXPECT_EQ(devices, (std::set<std::string>{"ipp://127.0.0.1:18640/ipp/print",
                                            "ipp://127.0.0.1:18641/ipp/print"}));
  EXPECT_FALSE(peer->pairingRootsLeft());
}

TEST_F(PairingSelfTest, InterruptedSidesEndSoonWhileTheRelayOrTheSchedulerHangs) {
  // What every mode must do: end within 15 s of the signal (a relay request's
  // own limits are 120 s without a byte and 180 s in all; a CUPS call to a
  // scheduler that hangs has none).
  const auto limit = 15s;
  struct Case {
    const char* what;
    std::function<void(bool)> hold;  // true: stops answering; false: goes on
    bool withdrawn;                  // the host's clean-up reaches the relay
  };
  std::vector<Case> cases = {
      // Its socket still takes connections, as a relay that hangs does. The
      // peer waits for the answer to its claim.
      {"relay", [this](bool held) { ::kill(relay->pid(), held ? SIGSTOP : SIGCONT); }, false},
      // The peer learns the share through the relay, then waits on the
      // scheduler to install its queue; the host's passes wait on it for the
      // printer.
      {"scheduler", [](bool held) { held ? cups->holdScheduler() : cups->releaseScheduler(); },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto codeFile = host->home.path() / "invitation.code";
    auto hostLog = host->home.log(std::string("pairing-host-held-") + c.what);
    auto hostProcess = startHost(codeFile, hostLog);
    auto code = readText(codeFile);
    auto room = PairingInvitation::parse(code).room;
    c.hold(true);
    ScopeGuard release([&c] { c.hold(false); });

    LiveProgram peerSide(peer->argv({"--pairing-peer-test"}), peer->environment());
    peerSide.write(code);
    peerSide.closeInput();
    EXPECT_FALSE(peerSide.wait(5s)) << peerSide.output();
    std::chrono::steady_clock::duration took{};
    auto peerEnd = peerSide.signalAndWait(SIGTERM, 60s, took);
    ASSERT_TRUE(peerEnd) << peerSide.output();
    EXPECT_EQ(peerEnd->exitStatus, 1);
    EXPECT_EQ(peerSide.output(), "PAIRING_TEST_FAILED Diagnose abgebrochen (SIGTERM).\n");
    EXPECT_LT(took, limit);
    EXPECT_FALSE(peer->pairingRootsLeft());

    // The host, in its passes all this while.
    auto sent = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(hostProcess.pid(), SIGTERM), 0);
    ASSERT_TRUE(waitUntil([&] { return !hostProcess.running(); }, 60s)) << readText(hostLog);
    took = std::chrono::steady_clock::now() - sent;
    ASSERT_TRUE(WIFEXITED(hostProcess.waitStatus())) << "ended by the signal itself";
    EXPECT_EQ(WEXITSTATUS(hostProcess.waitStatus()), 1);
    std::string lines = ready + "PAIRING_TEST_FAILED Diagnose abgebrochen (SIGTERM).\n";
    // A withdrawal that cannot complete is said so.
    if (!c.withdrawn)
      lines += "PAIRING_TEST_REVOKE_FAILED · Testfreigabe muss am Vermittler bereinigt werden\n";
    EXPECT_EQ(readText(hostLog), lines);
    EXPECT_LT(took, limit);
    EXPECT_FALSE(host->pairingRootsLeft());
    if (c.withdrawn)
      EXPECT_TRUE(waitUntil(
          [&] { return count(relay->logText(), "DELETE /v2/rooms/" + room + " 2") == 1; }, 5s))
          << relay->logText();
  }
}

TEST_F(PairingSelfTest, AClosedTerminalEndsAReadyHostThroughItsCleanUp) {
  auto codeFile = host->home.path() / "invitation.code";
  auto hostLog = host->home.log("pairing-host-hang-up");
  // Hang-ups at their default action, whatever the test's runner was started with.
  std::vector<std::string> argv = {"/usr/bin/env", "--default-signal=HUP"};
  for (auto& each : host->argv({"--pairing-host-test", "--queue", printer, "--invitation-file",
                                codeFile.string(), "--seconds", "1800"}))
    argv.push_back(each);
  auto hostProcess = FixtureProcess::start(argv, host->environment(), hostLog.string());
  ASSERT_TRUE(waitUntil([&] { return readText(hostLog) == ready; }, 30s)) << readText(hostLog);
  auto room = PairingInvitation::parse(readText(codeFile)).room;
  ASSERT_EQ(host->pairingRoots().size(), 1u);

  ASSERT_EQ(::kill(hostProcess.pid(), SIGHUP), 0);
  ASSERT_TRUE(waitUntil([&] { return !hostProcess.running(); }, 30s)) << readText(hostLog);
  ASSERT_TRUE(WIFEXITED(hostProcess.waitStatus())) << "ended by the signal itself";
  EXPECT_EQ(WEXITSTATUS(hostProcess.waitStatus()), 1);
  EXPECT_EQ(readText(hostLog), ready + "PAIRING_TEST_FAILED Diagnose abgebrochen (SIGHUP).\n");
  EXPECT_EQ(count(relay->logText(), "DELETE /v2/rooms/" + room + " 2"), 1u) << relay->logText();
  EXPECT_FALSE(host->pairingRootsLeft());
  // The room is gone: the code no longer lets a peer in.
  auto late = peer->run({"--pairing-peer-test"}, readText(codeFile));
  EXPECT_EQ(late.exitStatus, 1);
  EXPECT_EQ(late.output.rfind("PAIRING_TEST_FAILED ", 0), 0u) << late.output;
  EXPECT_NE(relay->logText().find("POST /v2/rooms/" + room + "/claim 404"), std::string::npos)
      << relay->logText();
}

TEST_F(PairingSelfTest, AKilledRunsFolderGoesWithTheNextRunButARunningRunsStays) {
  auto killedLog = host->home.log("pairing-host-killed");
  auto killed = startHost(host->home.path() / "killed.code", killedLog);
  auto killedRoots = host->pairingRoots();
  ASSERT_EQ(killedRoots.size(), 1u);
  auto runningLog = host->home.log("pairing-host-running");
  auto running = startHost(host->home.path() / "running.code", runningLog);
  auto roots = host->pairingRoots();
  ASSERT_EQ(roots.size(), 2u);
  roots.erase(*killedRoots.begin());
  auto killedRoot = *killedRoots.begin(), runningRoot = *roots.begin();

  ASSERT_EQ(::kill(killed.pid(), SIGKILL), 0);
  ASSERT_TRUE(waitUntil([&] { return !killed.running(); }, 10s));
  ASSERT_TRUE(std::filesystem::exists(killedRoot)) << "nothing deletes it at once";
  // Both folders long untouched: only the lock of the running host tells them apart.
  setAge(killedRoot, 600);
  setAge(runningRoot, 600);

  // Any later run of the self-test, here a peer that ends at once on its input.
  auto later = host->run({"--pairing-peer-test"}, "");
  EXPECT_EQ(later.output, "PAIRING_TEST_FAILED Ungültiger Verbindungscode.\n");
  EXPECT_FALSE(std::filesystem::exists(killedRoot));
  EXPECT_TRUE(std::filesystem::exists(runningRoot));
  EXPECT_TRUE(running.running()) << readText(runningLog);

  ASSERT_EQ(::kill(running.pid(), SIGINT), 0);
  ASSERT_TRUE(waitUntil([&] { return !running.running(); }, 30s));
  EXPECT_EQ(readText(runningLog), ready + "PAIRING_TEST_FAILED Diagnose abgebrochen (SIGINT).\n");
  EXPECT_FALSE(host->pairingRootsLeft());
}

TEST_F(PairingSelfTest, APeerFailsAgainstAShareThatIsNotPaused) {
  auto node = hostNode();
  struct Case {
    const char* what;
    bool paused;       // when the share is made
    bool resumeLater;  // resumed once the peer has checked the capability
    std::string line;
  };
  std::vector<Case> cases = {
      {"never paused", false, false, "PAIRING_TEST_FAILED Testfreigabe ist nicht sicher gesperrt."},
      {"resumed before the connection test", true, true,
       "PAIRING_TEST_FAILED Testziel ist nicht bereit oder nicht gesperrt."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto shared = node->require(std::string("share ") + printer + (c.paused ? " true" : " false") +
                                " Studio");
    std::string room = shared["room"];
    LiveProgram side(peer->argv({"--pairing-peer-test"}), peer->environment());
    side.write(readText(shared["codeFile"].get<std::string>()));
    side.closeInput();
    // The host's passes answer the peer's connection test; a share to be
    // resumed gets none before, so no pass can answer while it is paused.
    bool resumed = false;
    std::optional<LiveProgram::End> end;
    for (auto deadline = std::chrono::steady_clock::now() + 90s;
         !end && std::chrono::steady_clock::now() < deadline;) {
      if (c.resumeLater && !resumed &&
          side.output().find("SYSTEM_PRINTER_INSTALLED ") != std::string::npos) {
        node->require("set-printing " + room + " true");
        resumed = true;
      }
      if (!c.resumeLater || resumed) node->require("probe-tick false");
      end = side.wait(300ms);
    }
    ASSERT_TRUE(end) << side.output();
    EXPECT_EQ(end->exitStatus, 1);
    auto output = side.output();
    auto last = output.substr(output.rfind('\n', output.size() - 2) + 1);
    EXPECT_EQ(last, c.line + "\n") << output;
    EXPECT_EQ(output.find("PRINT_BLOCK_PASS"), std::string::npos);
    EXPECT_EQ(resumed, c.resumeLater);
  }
  EXPECT_FALSE(peer->pairingRootsLeft());
}

TEST(PairingSelfTestOutside, RunsInsideNetworkNamespace) {
  ScopedEnvironment environment;
  environment.set("KV_NETNS_LOOPBACK_IPV6", "1");  // the virtual printer listens on ::1 too
  KV_RUN_TESTS_IN_NETWORK_NAMESPACE("PairingSelfTest.*");
}

}  // namespace
}  // namespace kv::test
