// Two processes over the peer bridge (kv-rtc-peer), and the bridge against
// aiortc, a WebRTC implementation written elsewhere. Everything runs inside a
// private network namespace that this program makes for itself.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/FixtureProcess.h"
#include "fixtures/NetworkNamespace.h"
#include "fixtures/TempFolder.h"

extern char** environ;

using namespace std::chrono_literals;
using kv::test::FixtureProcess;
using kv::test::TempFolder;

namespace {

// A side of the connection with its output in a log file of the folder.
class Side {
 public:
  Side(const TempFolder& folder, const std::string& name, const std::vector<std::string>& argv)
      : log_((folder / (name + ".log")).string()) {
    kv::test::Environment environment;
    for (char** entry = environ; *entry; ++entry) environment.emplace_back(*entry);
    process_ = FixtureProcess::start(argv, environment, log_);
  }
  std::string output() const { return kv::test::readFile(log_); }
  bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
    return kv::test::waitUntil([&] { return output().find(text) != std::string::npos; }, timeout);
  }
  // The exit status, or nothing while it still runs after the timeout.
  std::optional<int> wait(std::chrono::milliseconds timeout) {
    if (!kv::test::waitUntil([&] { return !process_.running(); }, timeout)) return std::nullopt;
    int status = process_.waitStatus();
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  void kill() { ::kill(process_.pid(), SIGKILL); }

 private:
  std::string log_;
  FixtureProcess process_;
};

std::string rtcPeer() {
  return std::string(KV_BINARY_DIR) + "/tests/kv-rtc-peer";
}
std::string aiortcPeer() {
  return std::string(KV_SOURCE_DIR) + "/tests/rtc/aiortc_peer.py";
}

// One side's command line; `program` is kv-rtc-peer or the aiortc script.
std::vector<std::string> side(bool aiortc, bool offer, const TempFolder& folder,
                              std::vector<std::string> extra) {
  std::vector<std::string> argv;
  if (aiortc)
    argv = {"/usr/bin/python3", aiortcPeer()};
  else
    argv = {rtcPeer()};
  auto offerFile = (folder / "offer.json").string(), answerFile = (folder / "answer.json").string();
  argv.push_back(offer ? "--offer" : "--answer");
  argv.insert(argv.end(), {"--local-description", offer ? offerFile : answerFile,
                           "--remote-description", offer ? answerFile : offerFile});
  argv.insert(argv.end(), extra.begin(), extra.end());
  return argv;
}

bool aiortcInstalled() {
  return std::filesystem::exists("/usr/lib/python3/dist-packages/aiortc/__init__.py");
}

// Runs an echoing side and a sending side; the sender must report DONE.
void exchange(bool senderAiortc, bool senderOffers, bool echoAiortc, std::string count,
              std::vector<std::string> senderExtra = {}) {
  TempFolder folder;
  Side echo(folder, "echo",
            side(echoAiortc, !senderOffers, folder, {"--echo", "--timeout", "100"}));
  std::vector<std::string> sendArgs{"--send", count, "--seed", "42", "--timeout", "100"};
  sendArgs.insert(sendArgs.end(), senderExtra.begin(), senderExtra.end());
  auto start = std::chrono::steady_clock::now();
  Side sender(folder, "sender", side(senderAiortc, senderOffers, folder, sendArgs));
  ASSERT_TRUE(sender.waitForOutput("OPEN", 10s)) << sender.output() << echo.output();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  auto status = sender.wait(100s);
  ASSERT_TRUE(status) << sender.output();
  EXPECT_EQ(*status, 0) << "sender: " << sender.output() << "\necho: " << echo.output();
  EXPECT_NE(sender.output().find("DONE " + count + " "), std::string::npos) << sender.output();
  EXPECT_NE(echo.output().find("OPEN"), std::string::npos) << echo.output();
}

}  // namespace

TEST(DirectBridgeProcesses, RunInsideNamespace) {
  KV_RUN_TESTS_IN_NETWORK_NAMESPACE("NetnsProcesses.*");
}

TEST(NetnsProcesses, ThousandRandomMessagesEachWayBetweenTwoProcesses) {
  KV_REQUIRE_NETWORK_NAMESPACE();
  // Every message travels there and back: both directions carry all 1000.
  exchange(false, true, false, "1000");
}

TEST(NetnsProcesses, AiortcAnswersOurOffer) {
  KV_REQUIRE_NETWORK_NAMESPACE();
  if (!aiortcInstalled()) GTEST_SKIP() << "python3-aiortc is not installed";
  exchange(false, true, true, "200");
}

TEST(NetnsProcesses, WeAnswerAiortcsOfferAndIgnoreWhatIsNotOurs) {
  KV_REQUIRE_NETWORK_NAMESPACE();
  if (!aiortcInstalled()) GTEST_SKIP() << "python3-aiortc is not installed";
  // aiortc also sends a text, an empty and a 65537-byte message first; our echo
  // ignores them, so only the counted messages come back.
  exchange(true, true, false, "200", {"--extras"});
}

TEST(NetnsProcesses, KilledPeerIsSeenAsFailure) {
  KV_REQUIRE_NETWORK_NAMESPACE();
  TempFolder folder;
  Side echo(folder, "echo", side(false, false, folder, {"--echo", "--timeout", "100"}));
  Side sender(folder, "sender",
              side(false, true, folder, {"--send", "1000000", "--timeout", "100"}));
  ASSERT_TRUE(sender.waitForOutput("OPEN", 10s)) << sender.output();
  ASSERT_TRUE(echo.waitForOutput("OPEN", 10s)) << echo.output();
  std::this_thread::sleep_for(300ms);
  sender.kill();
  auto killed = std::chrono::steady_clock::now();
  auto status = echo.wait(60s);
  ASSERT_TRUE(status) << "the survivor did not notice: " << echo.output();
  EXPECT_EQ(*status, 1);
  EXPECT_NE(echo.output().find("FAILED"), std::string::npos) << echo.output();
  std::cout << "failure seen after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - killed)
                   .count()
            << " ms\n";
}
