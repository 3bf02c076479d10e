// The road of a job between two engine processes: the peer's delivery through
// the relay or the direct channel, the host's receiving and reports, printing
// with CUPS, crash recovery on restart, and a peer's cancellation reaching the
// CUPS job. The host shares a virtual printer that keeps what it prints.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "engine/TestPdf.h"
#include "fixtures/FixtureProcess.h"
#include "fixtures/NetworkNamespace.h"
#include "fixtures/RelayProcess.h"
#include "fixtures/TempFolder.h"
#include "fixtures/TwoStations.h"

namespace kv::test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

constexpr std::size_t mebibyte = 1048576;

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class Road : public ::testing::Test {
 protected:
  void start(TwoStationsOptions options = {}) {
    stations_ = std::make_unique<TwoStations>(std::move(options));
  }
  void TearDown() override {
    if (HasFailure() && stations_)
      std::cout << "--- host log\n"
                << host().logText() << "--- peer log\n"
                << peer().logText() << "--- relay\n"
                << stations_->relayLog();
  }

  EngineStation& host() { return stations_->host(); }
  EngineStation& peer() { return stations_->peer(); }
  CupsFixture& cups() { return stations_->cups(); }
  const std::string& room() { return stations_->room(); }

  // The host publishes, the peer takes the capability (relay use forced).
  void exchangeCapability() {
    host().require("probe-tick true");
    peer().require("probe-tick true");
  }
  // A PDF in the peer's folder, printed on the peer's connection: the job id.
  std::string print(int pages, std::size_t size) {
    auto file = peer().folder() / ("brief-" + std::to_string(++documents_) + ".pdf");
    writePdf(file.string(), "Brief", pages, size, static_cast<std::uint32_t>(documents_));
    return peer().require("print " + file.string())["job"];
  }
  Json job(EngineStation& station, const std::string& id) {
    return station.require("job " + id)["job"];
  }
  std::string phase(EngineStation& station, const std::string& id) {
    return job(station, id)["report"]["phase"];
  }
  // Delivers a printed job through the relay and lets the host receive it.
  std::string deliverThroughRelay(int pages = 1, std::size_t size = 3000) {
    exchangeCapability();
    auto id = print(pages, size);
    peer().require("probe-tick true");
    host().require("probe-tick true");
    EXPECT_EQ(phase(host(), id), "received");
    return id;
  }
  // The host node again, on the same folders, without the crash switch.
  void restartHost() {
    ASSERT_TRUE(host().waitForEnd(10s));
    host().setArguments({"--relay-token", RelayProcess::testEnrollmentToken(), "--connections",
                         (host().folder() / "connections.json").string()});
    host().start();
  }
  std::string cupsJobs(const char* which = "all") {
    return cups().runTool({"/usr/bin/lpstat", "-W", which, "-o", TwoStations::queueName}).output;
  }
  bool ticksUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 60s) {
    return waitUntil(
        [&] {
          peer().require("probe-tick true");
          host().require("tick");
          return condition();
        },
        timeout, 200ms);
  }

  int pages(const std::string& file) {
    auto info = cups().runTool({"/usr/bin/pdfinfo", file});
    std::smatch match;
    if (!std::regex_search(info.output, match, std::regex("Pages:\\s+(\\d+)"))) return -1;
    return std::stoi(match[1]);
  }

  std::unique_ptr<TwoStations> stations_;
  int documents_ = 0;
};

TEST_F(Road, ThroughTheRelayAJobIsReceivedReportedAndTakenBack) {
  start();
  exchangeCapability();
  auto id = print(2, 3 * mebibyte + 5);
  peer().require("probe-tick true");
  auto sent = job(peer(), id);
  EXPECT_EQ(sent["report"]["phase"], "atRelay");
  EXPECT_EQ(sent["report"]["transport"], "proxy");
  EXPECT_EQ(sent["uploaded"], true);

  host().require("probe-tick true");
  auto received = job(host(), id);
  EXPECT_EQ(received["report"]["phase"], "received");
  EXPECT_EQ(received["report"]["revision"], 2);
  EXPECT_EQ(received["report"]["transport"], "proxy");
  EXPECT_EQ(received["direction"], "incoming");
  auto log = stations_->relayLog();
  auto jobPath = "/v2/rooms/" + room() + "/jobs/" + id;
  EXPECT_EQ(count(log, "GET " + jobPath + "/chunks/"), 4u);
  EXPECT_EQ(count(log, "PUT " + jobPath + "/status 200"), 1u);

  peer().require("probe-tick true");
  auto taken = job(peer(), id);
  EXPECT_EQ(taken["report"]["phase"], "received");
  EXPECT_EQ(taken["report"]["revision"], 2);
  EXPECT_EQ(taken["lastRemoteRevision"], 2);
}

TEST_F(Road, DirectlyAJobNeedsNoBlockAtTheRelay) {
  start();
  // Both sides tick with their direct transports: the channel is set up
  // through the relay's mailboxes while the capability goes across.
  host().require("probe-tick false");
  peer().require("probe-tick false");
  auto id = print(2, 2 * mebibyte + 1);
  ASSERT_TRUE(waitUntil(
      [&] {
        peer().require("probe-tick false");
        return phase(peer(), id) != "queued";
      },
      60s, 100ms));
  auto sent = job(peer(), id);
  EXPECT_EQ(sent["report"]["phase"], "received");
  EXPECT_EQ(sent["report"]["transport"], "direct");
  auto received = job(host(), id);
  EXPECT_EQ(received["report"]["phase"], "received");
  EXPECT_EQ(received["report"]["transport"], "direct");
  EXPECT_EQ(received["report"]["revision"], 2);
  auto log = stations_->relayLog();
  EXPECT_EQ(count(log, "/jobs/" + id + "/chunks/"), 0u) << log;
  EXPECT_EQ(count(log, "PUT /v2/rooms/" + room() + "/jobs/" + id + " 200"), 1u)
      << "the manifest goes to the relay first";
}

TEST_F(Road, AChannelThatNeverOpensLeavesTheJobToTheRelay) {
  start({.peerArguments = {"--open-wait", "300"}});
  exchangeCapability();  // the host never ticks its direct transport: nobody answers
  auto id = print(1, 3000);
  peer().require("probe-tick false");
  auto sent = job(peer(), id);
  EXPECT_EQ(sent["report"]["phase"], "atRelay");
  EXPECT_EQ(sent["report"]["transport"], "proxy");
}

TEST_F(Road, APrintedJobIsFollowedToItsEndOnBothSides) {
  start();
  auto before = cups().printedFiles(TwoStations::queueName).size();
  auto id = deliverThroughRelay(3, 2 * mebibyte);
  ASSERT_TRUE(ticksUntil([&] { return phase(peer(), id) == "completed"; }))
      << job(host(), id).dump();
  auto done = job(host(), id);
  EXPECT_EQ(done["report"]["phase"], "completed");
  EXPECT_TRUE(done["report"].contains("nativeJobID"));
  EXPECT_FALSE(done.contains("ciphertext"));
  EXPECT_EQ(job(peer(), id)["report"]["revision"], done["report"]["revision"]);
  ASSERT_TRUE(cups().waitForPrintedFiles(TwoStations::queueName, before + 1, 20s));
  EXPECT_EQ(pages(cups().printedFiles(TwoStations::queueName).back()), 3);
}

TEST_F(Road, ACrashDuringTheCreationIsNeverPrintedAgain) {
  start({.hostArguments = {"--crash-after", "creating"}});
  auto id = deliverThroughRelay();
  EXPECT_THROW(host().send("tick"), std::runtime_error);
  EXPECT_FALSE(host().running());
  EXPECT_EQ(cupsJobs(), "") << "the node died before CUPS was asked";

  restartHost();
  host().require("tick");
  auto after = job(host(), id);
  EXPECT_EQ(after["report"]["phase"], "uncertain");
  EXPECT_EQ(after["report"]["message"],
            "Absturz während Auftragserstellung; kein automatischer Neudruck.");
  EXPECT_FALSE(after["report"].contains("nativeJobID"));
  for (int i = 0; i < 3; ++i) host().require("tick");
  EXPECT_EQ(cupsJobs(), "");
}

TEST_F(Road, ACrashDuringTheCreationFindsTheCupsJobByItsTitle) {
  start({.hostArguments = {"--crash-after", "creating"}});
  auto id = deliverThroughRelay();
  EXPECT_THROW(host().send("tick"), std::runtime_error);
  // What CUPS made before the crash: one held job under the job's title.
  auto file = peer().folder() / "held.pdf";
  writePdf(file.string(), "Gehalten", 1, 2000);
  auto made = cups().runTool({"/usr/bin/lp", "-d", TwoStations::queueName, "-t", "Kestrovane-" + id,
                              "-H", "hold", file.string()});
  std::smatch match;
  ASSERT_TRUE(std::regex_search(made.output, match, std::regex("-(\\d+) ")));
  auto native = std::stoi(match[1]);

  restartHost();
  host().require("tick");
  auto after = job(host(), id);
  EXPECT_EQ(after["report"]["phase"], "uncertain");
  EXPECT_EQ(after["report"]["message"],
            "Wiederhergestellter Auftrag: Dokumentübergabe bitte prüfen.");
  EXPECT_EQ(after["report"]["nativeJobID"], native);
  EXPECT_NE(cupsJobs("not-completed").find("-" + std::to_string(native) + " "), std::string::npos)
      << "left held, not cancelled";
}

TEST_F(Road, ACrashAfterTheCreationPutsTheDocumentIntoTheSavedCupsJob) {
  start({.hostArguments = {"--crash-after", "created"}});
  auto before = cups().printedFiles(TwoStations::queueName).size();
  auto id = deliverThroughRelay(2, 4000);
  EXPECT_THROW(host().send("tick"), std::runtime_error);
  ASSERT_EQ(count(cupsJobs(), "\n"), 1u) << cupsJobs();

  restartHost();
  for (int i = 0; i < 4; ++i) host().require("tick");
  EXPECT_EQ(count(cupsJobs(), "\n"), 1u) << "no second CUPS job: " << cupsJobs();
  ASSERT_TRUE(cups().waitForPrintedFiles(TwoStations::queueName, before + 1, 30s));
  ASSERT_TRUE(waitUntil(
      [&] {
        host().require("tick");
        return phase(host(), id) == "completed";
      },
      60s, 200ms));
  EXPECT_EQ(cups().printedFiles(TwoStations::queueName).size(), before + 1) << "one output";
}

TEST_F(Road, ACrashDuringTheHandOverIsNeverRepeated) {
  start({.hostArguments = {"--crash-after", "sending"}});
  auto before = cups().printedFiles(TwoStations::queueName).size();
  auto id = deliverThroughRelay();
  EXPECT_THROW(host().send("tick"), std::runtime_error);

  restartHost();
  host().require("tick");
  auto after = job(host(), id);
  EXPECT_EQ(after["report"]["phase"], "uncertain");
  EXPECT_EQ(after["report"]["message"],
            "Unterbrechung während Dokumentübergabe. Kein automatischer Neudruck.");
  for (int i = 0; i < 3; ++i) host().require("tick");
  EXPECT_EQ(cups().printedFiles(TwoStations::queueName).size(), before) << "nothing written";
  EXPECT_EQ(count(cupsJobs("not-completed"), "\n"), 1u) << "and nothing cancelled";
}

TEST_F(Road, ThePeersCancellationReachesAWaitingCupsJob) {
  start();
  ASSERT_EQ(cups().runTool({"/usr/sbin/cupsdisable", TwoStations::queueName}).exitCode, 0);
  auto id = deliverThroughRelay();
  host().require("tick");
  auto waiting = job(host(), id);
  ASSERT_EQ(waiting["report"]["phase"], "pending");
  peer().require("probe-tick true");
  ASSERT_EQ(phase(peer(), id), "pending");

  peer().require("cancel " + std::to_string(job(peer(), id)["localNumber"].get<int>()));
  EXPECT_EQ(phase(peer(), id), "pending") << "the host's report decides the end";
  ASSERT_TRUE(ticksUntil([&] { return phase(peer(), id) == "cancelled"; }, 30s));
  EXPECT_EQ(cupsJobs("not-completed"), "");
  auto ended = job(host(), id);
  EXPECT_EQ(ended["report"]["phase"], "cancelled");
  EXPECT_EQ(ended["cancelHandled"], true);
}

// The whole road: an application prints to the peer's CUPS queue, whose
// loopback printer (fixed ports: a network namespace of its own) hands the
// document to the peer's engine; it comes out of the host's printer.
class NetnsRoad : public Road {
 protected:
  void SetUp() override { KV_REQUIRE_NETWORK_NAMESPACE(); }
};

TEST_F(NetnsRoad, APdfThroughThePeersQueueComesOutOfTheHostsPrinter) {
  start();
  peer().require("serve-ipp");
  exchangeCapability();
  auto queue = peer().require("install-queue " + room())["queue"].get<std::string>();
  auto before = cups().printedFiles(TwoStations::queueName).size();
  auto file = peer().folder() / "bericht.pdf";
  writePdf(file.string(), "Bericht", 4, 5 * mebibyte, 11);
  auto printed = cups().runTool({"/usr/bin/lp", "-d", queue, file.string()});
  ASSERT_EQ(printed.exitCode, 0) << printed.output;

  std::string id;
  ASSERT_TRUE(waitUntil(
      [&] {
        auto jobs = peer().overview()["jobs"];
        if (jobs.empty() || jobs[0]["report"]["phase"] != "queued") return false;
        id = jobs[0]["id"];
        return true;
      },
      60s, 100ms));
  ASSERT_TRUE(ticksUntil([&] { return phase(peer(), id) == "completed"; }))
      << job(host(), id).dump();
  auto done = job(host(), id);
  EXPECT_EQ(done["report"]["phase"], "completed");
  EXPECT_EQ(done["report"]["transport"], "proxy");
  ASSERT_TRUE(cups().waitForPrintedFiles(TwoStations::queueName, before + 1, 20s));
  EXPECT_EQ(pages(cups().printedFiles(TwoStations::queueName).back()), 4);
  // The peer's CUPS job ends with the host's report.
  EXPECT_TRUE(waitUntil(
      [&] {
        return cups()
            .runTool({"/usr/bin/lpstat", "-W", "not-completed", "-o", queue})
            .output.empty();
      },
      30s, 200ms));
}

TEST(RoadNamespace, RunsInsideNamespace) {
  ScopedEnvironment environment;
  environment.set("KV_NETNS_LOOPBACK_IPV6", "1");  // the virtual printer listens on ::1 too
  KV_RUN_TESTS_IN_NETWORK_NAMESPACE("NetnsRoad.*");
}

}  // namespace
}  // namespace kv::test
