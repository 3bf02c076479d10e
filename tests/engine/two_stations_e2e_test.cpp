// The two-station harness: two kv-engine-node processes paired through a real
// relay, driven by commands, killed and restarted on their own folders; three
// at once; nothing left behind.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <set>
#include <sstream>

#include "base/Base64.h"
#include "fixtures/FixtureProcess.h"
#include "fixtures/TwoStations.h"

namespace kv::test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// Ticks both nodes until the relay's log holds every line, or the time is up.
bool tickUntilLogged(TwoStations& stations, const std::vector<std::string>& lines) {
  // Each poll ticks the host, then the peer, and only then reads the log, so an exchange that
  // needs several rounds can move on. The lines are matched as substrings in one reading of the
  // log, and their order is not checked.
  return waitUntil(
      [&] {
        stations.host().require("tick");
        stations.peer().require("tick");
        auto log = stations.relayLog();
        return std::all_of(lines.begin(), lines.end(),
                           [&](const std::string& line) { return log.find(line) != log.npos; });
      },
      30s, 200ms);
}

bool processGone(pid_t pid) {
  // Signal 0 delivers nothing and only asks whether the process exists. Other errors, such as
  // EPERM, mean that it does. An ended child that nobody has waited for still counts as existing.
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// Processes whose command line names something below folder.
std::vector<pid_t> processesUsing(const std::string& folder) {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    auto name = entry.path().filename().string();
    // Only the all-digit entries of /proc are processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "cmdline");
    std::stringstream text;
    // The arguments are separated by NUL bytes, which the string keeps, so a folder inside any
    // argument is still found. A process that ends during the scan gives an empty text and no
    // match.
    text << in.rdbuf();
    if (text.str().find(folder) != std::string::npos) found.push_back(std::stoi(name));
  }
  return found;
}

TEST(TwoStations, PairedNodesTickAndEachListsTheConnectionWithItsRole) {
  TwoStations stations({.printer = false});
  const auto& room = stations.room();
  ASSERT_TRUE(tickUntilLogged(
      stations, {"POST /v2/rooms/" + room + "/bind", "PUT /v2/rooms/" + room + "/signal/peer",
                 "GET /v2/rooms/" + room + "/signal/peer"}))
      << stations.relayLog();

  std::string shown;
  // Both overviews are also gathered in one text, which is searched for secrets after the loop.
  for (auto* station : {&stations.host(), &stations.peer()}) {
    auto overview = station->overview();
    shown += overview.dump();
    ASSERT_EQ(overview["connections"].size(), 1u);
    const auto& connection = overview["connections"][0];
    EXPECT_EQ(connection["id"], room);
    EXPECT_EQ(connection["role"], station == &stations.host() ? "host" : "peer");
    EXPECT_FALSE(connection.contains("key"));
    EXPECT_FALSE(connection.contains("token"));
    if (station == &stations.host())
      EXPECT_TRUE(overview["errors"].contains(room)) << "without a printer nothing is published";
    else
      EXPECT_FALSE(overview["errors"].contains(room)) << overview["errors"].dump();
  }
  // The key is raw bytes, so its Base64 form is searched for, the shape it would have inside JSON
  // text.
  for (const auto& secret : {stations.hostConnection().token, stations.peerConnection().token,
                             base64Encode(stations.hostConnection().key)})
    EXPECT_EQ(shown.find(secret), std::string::npos);
}

TEST(TwoStations, ARestartedNodeKeepsItsStorageRootAndJobs) {
  TwoStations stations({.printer = false});
  auto& host = stations.host();
  auto queued = host.require("plant-job " + stations.room() + " queued")["job"].get<std::string>();
  auto printing =
      host.require("plant-job " + stations.room() + " printing 60")["job"].get<std::string>();
  auto root = host.root();
  // The job must be on disk before the kill, since the restarted node can only learn of it from
  // there.
  ASSERT_TRUE(std::filesystem::exists(root / "jobs" / (queued + ".json")));

  // The old id is kept because the station reports a new one after the restart.
  auto before = host.pid();
  host.kill();
  EXPECT_TRUE(processGone(before));
  host.start();
  EXPECT_NE(host.pid(), before);
  auto overview = host.overview();
  ASSERT_EQ(overview["jobs"].size(), 2u);
  EXPECT_EQ(overview["jobs"][0]["id"], queued) << "newest first";
  EXPECT_EQ(overview["jobs"][1]["id"], printing);
  EXPECT_EQ(overview["connections"][0]["id"], stations.room());
  EXPECT_EQ(host.root(), root);
}

TEST(TwoStations, ANodeCrashesRightAfterWritingAJobInTheChosenPhase) {
  TwoStations stations({.printer = false, .hostArguments = {"--crash-after", "failed"}});
  auto& host = stations.host();
  auto job = host.require("plant-job " + stations.room() + " queued")["job"].get<std::string>();
  // The node dies before it can answer, so the command ends in an exception instead of a reply.
  EXPECT_THROW(host.send("set-phase " + job + " failed Abgebrochen"), std::runtime_error);
  EXPECT_TRUE(host.waitForEnd());

  // The new arguments leave out the crash option, so the restarted node does not run with it
  // again. The connections file is named explicitly.
  host.setArguments({"--connections", (host.folder() / "connections.json").string()});
  host.start();
  auto stored = host.require("job " + job)["job"];
  EXPECT_EQ(stored["report"]["phase"], "failed");
  // Revision 2 belongs to the phase change, so it was stored before the process went down.
  EXPECT_EQ(stored["report"]["revision"], 2);
  EXPECT_EQ(stored["report"]["message"], "Abgebrochen");
}

TEST(TwoStations, AHeldTickLeavesTheNodeAnsweringUntilReleased) {
  TwoStations stations({.printer = false});
  auto& peer = stations.peer();
  // The hold has to be set before the tick starts, or the pass could run through unheld.
  peer.require("hold pass " + stations.room());
  int task = peer.startTask("tick");
  // Waiting until the pass has arrived makes sure that the checks below run while the first tick
  // is stuck.
  peer.require("wait-held pass");
  EXPECT_EQ(peer.require("held pass")["held"], 1);
  EXPECT_EQ(peer.require("tick")["ok"], true) << "a second tick returns at once";
  EXPECT_EQ(peer.overview()["connections"].size(), 1u);
  // The release must come before awaitTask, which would otherwise wait for a tick that cannot
  // finish.
  peer.require("release pass");
  EXPECT_EQ(peer.awaitTask(task)["ok"], true);
  // One arrival for two ticks shows that the second one never entered the held pass.
  EXPECT_EQ(peer.require("arrivals pass")["arrivals"], 1);
  EXPECT_EQ(peer.send("hold nowhere")["ok"], false);
  EXPECT_EQ(peer.send("no-such-command")["ok"], false);
}

TEST(TwoStations, AClockOffsetMovesTheEnginesTime) {
  TwoStations stations({.printer = false});
  auto& host = stations.host();
  // The offset is ten days back in seconds. The check below allows 1000 seconds of slack: a job
  // created at now - 864000 lies before now - 863000.
  host.require("clock-offset -864000");
  auto job = host.require("plant-job " + stations.room() + " completed")["job"];
  double created = host.require("job " + job.get<std::string>())["job"]["createdAt"];
  EXPECT_LT(
      created,
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count() -
          863000);
}

TEST(TwoStations, ThreeRunAtOnceWithoutSharingAPortFolderOrScheduler) {
  // std::launch::async forces a thread for each start; deferred tasks would run one after another
  // in get().
  std::vector<std::future<std::unique_ptr<TwoStations>>> starting;
  for (int i = 0; i < 3; ++i)
    starting.push_back(
        std::async(std::launch::async, [] { return std::make_unique<TwoStations>(); }));
  std::vector<std::unique_ptr<TwoStations>> all;
  // get() also rethrows an exception from a constructor, so a failed start ends the test here.
  for (auto& each : starting) all.push_back(each.get());

  std::set<int> ports, peerPorts;
  std::set<std::string> folders, sockets, rooms;
  for (auto& stations : all) {
    std::cout << "TwoStations started in " << stations->startTime().count() << " ms\n";
    ports.insert(stations->relay().port());
    peerPorts.insert(stations->peerConnection().localPort);
    sockets.insert(stations->cups().socketPath());
    rooms.insert(stations->room());
    for (const auto& folder :
         {stations->host().folder().string(), stations->peer().folder().string(),
          stations->relay().folder(), stations->cups().root()})
      folders.insert(folder);
    // All three use the same queue name, so each lookup has to go through that fixture's own
    // scheduler.
    auto queue = stations->cups().runTool({"/usr/bin/lpstat", "-p", TwoStations::queueName});
    EXPECT_EQ(queue.exitCode, 0) << queue.output;
    EXPECT_EQ(stations->cups().printedFiles(TwoStations::queueName).size(), 0u);
  }
  EXPECT_EQ(ports.size(), 3u);
  EXPECT_EQ(peerPorts.size(), 3u);
  EXPECT_EQ(sockets.size(), 3u);
  EXPECT_EQ(rooms.size(), 3u);
  // Three harnesses with four folders each give 12 if no path is shared.
  EXPECT_EQ(folders.size(), 12u);

  for (auto& stations : all) {
    const auto& room = stations->room();
    ASSERT_TRUE(tickUntilLogged(*stations, {"PUT /v2/rooms/" + room + "/signal/peer"}));
    for (auto* station : {&stations->host(), &stations->peer()}) {
      auto overview = station->overview();
      ASSERT_EQ(overview["connections"].size(), 1u);
      EXPECT_EQ(overview["connections"][0]["id"], room);
    }
    auto log = stations->relayLog();
    // A foreign room in this relay's log would mean that a node had talked to the wrong relay.
    for (const auto& other : rooms)
      if (other != room) EXPECT_EQ(log.find(other), std::string::npos);
  }
}

TEST(TwoStations, ARunLeavesNoProcessAndNoFolderBehind) {
  // Ids and paths are copied out of the block, because the harness they come from is destroyed at
  // its end.
  std::vector<pid_t> pids;
  std::vector<std::string> folders;
  {
    TwoStations stations;
    std::cout << "TwoStations started in " << stations.startTime().count() << " ms\n";
    RecordProperty("start_ms", static_cast<int>(stations.startTime().count()));
    stations.host().require("tick");
    stations.peer().require("tick");
    pids = {stations.host().pid(), stations.peer().pid(), stations.relay().pid()};
    folders = {stations.host().folder().string(), stations.peer().folder().string(),
               stations.relay().folder(), stations.cups().root()};
    for (const auto& folder : folders) EXPECT_TRUE(std::filesystem::exists(folder));
    // Finding processes here also proves that the search works, so an empty result after the block
    // means something.
    EXPECT_FALSE(processesUsing(stations.cups().root()).empty()) << "cupsd and the printer run";
  }
  for (auto pid : pids) EXPECT_TRUE(processGone(pid)) << pid;
  for (const auto& folder : folders) {
    EXPECT_FALSE(std::filesystem::exists(folder)) << folder;
    // The search by folder also covers helpers whose ids were not recorded, such as cupsd.
    EXPECT_TRUE(processesUsing(folder).empty()) << folder;
  }
}

}  // namespace
}  // namespace kv::test
