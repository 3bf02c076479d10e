// The direct transport between two processes (kv-direct-node), each with its
// own folders and device key, signalling through a real kestrovane-relay over a
// real data channel, inside a private network namespace that this program makes
// for itself.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <optional>
#include <thread>

#include "base/Base64.h"
#include "fixtures/FixtureProcess.h"
#include "fixtures/NetworkNamespace.h"
#include "fixtures/RelayProcess.h"
#include "fixtures/TempFolder.h"
#include "transport/DirectRoomTest.h"
#include "transport/DirectTestStation.h"
#include "transport/DirectTestSupport.h"
#include "transport/DirectTransport.h"

// Judges a host and a peer process from outside: by marker lines in their logs (OPEN, JOB, RESENT,
// EVENT and so on), by the files in their stores, by the relay's request log and by elapsed time.
// Station writes a side's credentials and folders once, then start() launches the node and last()
// and waitFor() poll its current log. The Processes tests cover a first connection with a
// transfer, a killed host and leftover descriptions; NoResolverProcesses reuses that fixture to
// compare opening times. The two plain TEST entries launch these fixtures inside a namespace, each
// with its own pattern.
extern char** environ;

using namespace std::chrono_literals;

namespace kv {
namespace {

namespace fs = std::filesystem;

KV_TEST_PRIVATE_HOME();

std::string node() {
  return std::string(KV_BINARY_DIR) + "/tests/kv-direct-node";
}

// One computer: a kv-direct-node process with its own home, data folder and
// block store; restarting it keeps them (and so its device key).
class Station {
 public:
  Station(const fs::path& folder, const PrinterConnection& connection,
          std::vector<std::string> extra)
      : folder_(folder), connection_(connection), extra_(std::move(extra)) {
    // The folders and credential files are made here and not in start(), so a second start() finds
    // the same home, data and store. Each ofstream is a temporary that closes at the end of its
    // statement, so both files are complete before a process can read them.
    for (const char* name : {"home", "config", "data", "runtime", "store"})
      fs::create_directories(folder_ / name);
    std::ofstream(folder_ / "token") << connection.token;
    std::ofstream(folder_ / "key") << hexEncode(connection.key);
  }
  void start() {
    test::Environment environment;
    for (char** entry = environ; *entry; ++entry) {
      std::string line = *entry;
      // rfind(prefix, 0) gives 0 when the line begins with the prefix and npos otherwise, so a
      // non-zero result means "does not begin with it". "HOME=/root" yields 0 and is dropped,
      // "PATH=/bin" yields npos three times and is kept. The station's own HOME and XDG values are
      // appended below, so neither is passed twice.
      if (line.rfind("HOME=", 0) && line.rfind("XDG_", 0) && line.rfind("DBUS_SESSION", 0))
        environment.push_back(line);
    }
    environment.push_back("HOME=" + (folder_ / "home").string());
    environment.push_back("XDG_CONFIG_HOME=" + (folder_ / "config").string());
    environment.push_back("XDG_DATA_HOME=" + (folder_ / "data").string());
    environment.push_back("XDG_RUNTIME_DIR=" + (folder_ / "runtime").string());
    std::vector<std::string> argv{node(),
                                  "--role",
                                  std::string(toString(connection_.role)),
                                  "--relay",
                                  connection_.relay,
                                  "--room",
                                  connection_.id,
                                  "--token-file",
                                  (folder_ / "token").string(),
                                  "--key-file",
                                  (folder_ / "key").string(),
                                  "--store",
                                  (folder_ / "store").string()};
    argv.insert(argv.end(), extra_.begin(), extra_.end());
    // Each run logs to a new file, run1.log, then run2.log. After a restart last() and waitFor()
    // therefore see nothing of the earlier run, and an OPEN found there belongs to the new
    // process.
    ++runs_;
    log_ = (folder_ / ("run" + std::to_string(runs_) + ".log")).string();
    process_ = test::FixtureProcess::start(argv, environment, log_);
  }
  // SIGKILL gives the node no chance to close its channel or tidy up. The wait, of at most 5 s,
  // lets the old process go before a caller starts another on the same folders.
  void kill() {
    ::kill(process_.pid(), SIGKILL);
    test::waitUntil([&] { return !process_.running(); }, 5s);
  }
  std::string output() const { return test::readFile(log_); }
  // The value after the last "<word> " line, once one is there.
  std::optional<std::string> last(const std::string& word) const {
    // The search is not tied to the start of a line: "SENT" would also be found inside "RESENT
    // true". Pass a word that does not end another marker.
    std::string text = output();
    auto at = text.rfind(word + " ");
    if (at == std::string::npos) return std::nullopt;
    auto end = text.find('\n', at);
    // A line without its newline may still be being written, so it counts as absent and no cut-off
    // value is returned. For "OPEN abc\n" at is 0 and end is 8, so the value is the 8 - 0 - 4 - 1
    // = 3 characters from position 5.
    if (end == std::string::npos) return std::nullopt;
    return text.substr(at + word.size() + 1, end - at - word.size() - 1);
  }
  // Polls every 50 ms for a value that differs from other. Pass the value already seen when the
  // same log still holds it; without other any value will do.
  std::optional<std::string> waitFor(const std::string& word, std::chrono::milliseconds timeout,
                                     std::optional<std::string> other = std::nullopt) {
    std::optional<std::string> value;
    test::waitUntil(
        [&] {
          value = last(word);
          return value && value != other;
        },
        timeout, 50ms);
    // After a timeout value may still hold the old one, which must not pass for a new one, so it
    // becomes nullopt here.
    return value != other ? value : std::nullopt;
  }
  fs::path store() const { return folder_ / "store"; }

 private:
  fs::path folder_;
  PrinterConnection connection_;
  std::vector<std::string> extra_;
  int runs_ = 0;
  std::string log_;
  test::FixtureProcess process_;
};

class Processes : public test::DirectRoomTest {
 protected:
  std::string both(const Station& host, const Station& peer) const {
    return "host:\n" + host.output() + "\npeer:\n" + peer.output() + "\nrelay:\n" + log();
  }
};

// Read as a GoogleTest filter, the pattern must match a test's full name, so it takes in neither
// this test itself nor the NoResolverProcesses ones.
TEST(DirectTransportProcesses, RunInsideNamespace) {
  KV_RUN_TESTS_IN_NETWORK_NAMESPACE("Processes.*");
}

TEST_F(Processes, ChannelOpensThenCarriesADocument) {
  Station host(folder_ / "host", room_.host, {});
  Station peer(folder_ / "peer", room_.peer, {"--send", "2621440"});
  auto started = std::chrono::steady_clock::now();
  host.start();
  peer.start();
  auto session = peer.waitFor("OPEN", 15s);
  ASSERT_TRUE(session) << both(host, peer);
  ASSERT_EQ(host.waitFor("OPEN", 5s), session) << both(host, peer);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);

  // A 2.5 MiB document: three blocks, the last of 0.5 MiB.
  ASSERT_EQ(peer.waitFor("RESENT", 30s), "true data-frames=0") << both(host, peer);
  EXPECT_EQ(test::countLines(peer.output(), "\nSENT true\n"), 1u) << peer.output();
  auto job = peer.last("JOB");
  ASSERT_TRUE(job);
  for (int index = 0; index < 3; ++index) {
    auto name = fs::path("payloads") / *job / (std::to_string(index) + ".bin");
    auto sent = test::readFile(peer.store() / name);
    // Sealing adds 28 bytes to each block: 1048576 + 28 = 1048604, and the last 524288 + 28 =
    // 524316. The stores are compared in sealed form, so the host must hold exactly the bytes the
    // peer stored.
    EXPECT_EQ(sent.size(), index < 2 ? 1048604u : 524316u);
    EXPECT_TRUE(test::readFile(host.store() / name) == sent) << "block " << index;
  }
  // The two finish counts together say that this job finished once, as direct, and that no other
  // finish was reported. The manifest arrives twice, for the send and the resend, yet the resend
  // moves no data frames and brings no second finish.
  EXPECT_EQ(test::countLines(host.output(), "EVENT finish " + *job + " direct\n"), 1u);
  EXPECT_EQ(test::countLines(host.output(), "EVENT finish "), 1u);
  EXPECT_EQ(test::countLines(host.output(), "EVENT manifest " + *job + "\n"), 2u);

  // One description each way; then the open peer is silent and the host reads
  // the peer's mailbox at most every 2 s.
  std::string room = room_.host.id;
  std::string atOpen = log();
  EXPECT_EQ(test::countLines(atOpen, "PUT " + test::mailbox(room, "peer") + " 200\n"), 1u);
  EXPECT_EQ(test::countLines(atOpen, "PUT " + test::mailbox(room, "host") + " 200\n"), 1u);
  std::this_thread::sleep_for(8s);
  std::string later = log();
  auto reads = [&](const std::string& text, const char* box) {
    return test::countLines(text, "GET " + test::mailbox(room, box) + " ");
  };
  EXPECT_EQ(reads(later, "host"), reads(atOpen, "host"));
  // One read every 2 s makes about 4 in the 8 s slept; 3 to 5 allows for where the window falls
  // between two reads.
  EXPECT_LE(reads(later, "peer") - reads(atOpen, "peer"), 5u);
  EXPECT_GE(reads(later, "peer") - reads(atOpen, "peer"), 3u);
  EXPECT_EQ(test::countLines(later, "PUT "), test::countLines(atOpen, "PUT "));
}

TEST_F(Processes, RestartedHostIsReachedThroughANewSession) {
  Station host(folder_ / "host", room_.host, {});
  // The 30 s rule, shortened for the test.
  Station peer(folder_ / "peer", room_.peer, {"--replace-after", "3"});
  host.start();
  peer.start();
  auto first = peer.waitFor("OPEN", 15s);
  ASSERT_TRUE(first) << both(host, peer);
  ASSERT_EQ(host.waitFor("OPEN", 5s), first) << both(host, peer);

  host.kill();
  auto killed = std::chrono::steady_clock::now();
  host.start();
  // The peer was not restarted, so its log still holds the first OPEN line. Passing first makes
  // the wait go on until a different session appears; the host's new log needs no such exclusion.
  auto second = peer.waitFor("OPEN", 60s, first);
  ASSERT_TRUE(second) << both(host, peer);
  EXPECT_EQ(host.waitFor("OPEN", 5s), second) << both(host, peer);
  std::cout << "open again after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - killed)
                   .count()
            << " ms\n";
}

TEST_F(Processes, StaleDescriptionsInTheMailboxesDoNotKeepTheChannelShut) {
  Station host(folder_ / "host", room_.host, {"--plant-stale"});
  Station peer(folder_ / "peer", room_.peer, {"--plant-stale"});
  host.start();
  // The peer starts only once the host reports its planting, so the host's stale description is
  // already there when the peer first looks.
  ASSERT_TRUE(
      test::waitUntil([&] { return host.output().find("PLANTED") != std::string::npos; }, 10s))
      << host.output();
  auto started = std::chrono::steady_clock::now();
  peer.start();
  auto session = peer.waitFor("OPEN", 15s);
  ASSERT_TRUE(session) << both(host, peer);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
  EXPECT_NE(peer.output().find("PLANTED"), std::string::npos);
}

// Inside a namespace whose resolver cannot be reached (a lookup waits seconds,
// then fails), as on a LAN without internet or during a DNS outage.
class NoResolverProcesses : public Processes {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp, so the base SetUp and the test body do not run outside such a
    // namespace.
    if (!test::NetworkNamespace::resolverUnreachable())
      GTEST_SKIP() << "runs inside a private namespace without a resolver only";
    Processes::SetUp();
  }
  // Starts both sides in a fresh room; the time until both report the same
  // session open.
  std::optional<std::chrono::milliseconds> open(const std::string& name, const std::string& stun,
                                                std::vector<std::string> peerExtra = {}) {
    // A new room for each call keeps descriptions of an earlier pair out of this one's mailboxes.
    // The folders are named after name, so each call within a test needs its own.
    auto room =
        test::DirectTestRoom::make(relay_->baseUrl(), test::RelayProcess::testEnrollmentToken());
    peerExtra.insert(peerExtra.end(), {"--stun", stun});
    host_.emplace(folder_ / (name + "-host"), room.host, std::vector<std::string>{"--stun", stun});
    peer_.emplace(folder_ / (name + "-peer"), room.peer, peerExtra);
    auto started = std::chrono::steady_clock::now();
    host_->start();
    peer_->start();
    std::optional<std::string> session;
    // Polls every 10 ms, finer than waitFor(), because the result is a measured time. It ends once
    // both sides report some session; whether it is the same one is checked afterwards.
    test::waitUntil([&] { return (session = peer_->last("OPEN")) && host_->last("OPEN"); }, 30s,
                    10ms);
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);
    if (!session || host_->last("OPEN") != session) {
      // A fatal assertion needs a void function, so the failure is recorded here and the empty
      // result lets the caller stop with ASSERT_TRUE.
      ADD_FAILURE() << name << " did not open:\n" << both(*host_, *peer_);
      return std::nullopt;
    }
    return took;
  }
  void stop() {
    if (host_) host_->kill();
    if (peer_) peer_->kill();
  }

  // Optional because a Station needs its room's details, which exist only once open() has made the
  // room. Both stay filled after stop(), so their logs can still be read.
  std::optional<Station> host_, peer_;
};

TEST(DirectTransportProcesses, RunWithoutResolverInsideNamespace) {
  KV_RUN_TESTS_IN_NETWORK_NAMESPACE_WITHOUT_RESOLVER("NoResolverProcesses.*");
}

TEST_F(NoResolverProcesses, UnresolvableStunNameOpensWithinASecondOfNoStunServer) {
  // The configured default: its name finds no answer in here.
  const std::string stun = DirectTransportOptions().stunServer;
  // Alternating runs, so that a burst of load on the machine hits both.
  std::vector<long> without, with;
  for (int round = 0; round < 3; ++round) {
    auto none = open("none" + std::to_string(round), "");
    // Stopping before the assertion ends both processes even when the assertion leaves the test.
    stop();
    ASSERT_TRUE(none);
    without.push_back(none->count());
    auto named = open("named" + std::to_string(round), stun);
    stop();
    ASSERT_TRUE(named);
    with.push_back(named->count());
  }
  // Takes a copy, so sorting leaves the measured order intact for the printout. Of three values it
  // picks index 1: 900, 400, 700 gives 700, so one slow round cannot decide the comparison.
  auto median = [](std::vector<long> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  };
  std::cout << "start to open, ms: no STUN server";
  for (long value : without) std::cout << " " << value;
  std::cout << "; unresolvable " << stun;
  for (long value : with) std::cout << " " << value;
  std::cout << "\n";
  EXPECT_LT(median(with) - median(without), 1000);

  // A document crosses over the host candidates.
  ASSERT_TRUE(open("transfer", stun, {"--send", "1048576"}));
  ASSERT_EQ(peer_->waitFor("RESENT", 30s), "true data-frames=0") << both(*host_, *peer_);
  EXPECT_EQ(test::countLines(peer_->output(), "\nSENT true\n"), 1u) << peer_->output();
  EXPECT_EQ(test::countLines(host_->output(), "EVENT finish "), 1u) << host_->output();
  stop();
}

}  // namespace
}  // namespace kv
