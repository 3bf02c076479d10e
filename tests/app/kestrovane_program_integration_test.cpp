// The real kestrovane binary: the printer listing, the single instance, the
// command line, and what a station without an interface writes on standard
// error.
#include <gtest/gtest.h>
#include <signal.h>

#include <unistd.h>

#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "app/MainDriver.h"
#include "app/SingleInstance.h"
#include "app/StationHome.h"
#include "fixtures/CupsFixture.h"
#include "fixtures/TempFolder.h"
#include "transport/RelayStub.h"

namespace kv::test {
namespace {

using namespace std::chrono_literals;

class KestrovaneProgram : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    cups = new CupsFixture();
    cups->start();
    cups->addFileQueue("Office");
    cups->addFileQueue("Kestrovane_x");
  }
  static void TearDownTestSuite() {
    delete cups;
    cups = nullptr;
  }
  static std::string noScheduler() { return "/nonexistent/kv-cups.sock"; }

  static CupsFixture* cups;
};
CupsFixture* KestrovaneProgram::cups = nullptr;

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST_F(KestrovaneProgram, PrinterListing) {
  StationHome home(cups->socketPath());
  auto run = home.run({kestrovanePath(), "--diagnose-printers"});
  ASSERT_EQ(run.exitStatus, 0) << run.errors;
  EXPECT_EQ(run.errors, "");
  ASSERT_TRUE(run.output.ends_with("]\n"));
  auto list = nlohmann::json::parse(run.output);
  ASSERT_EQ(list.size(), 2u);  // the program's own queue is listed too
  EXPECT_EQ(list[0]["id"], "Kestrovane_x");
  EXPECT_EQ(list[1]["id"], "Office");
  for (const auto& printer : list) {
    std::vector<std::string> keys;
    for (const auto& item : printer.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"accepting", "id", "isDefault", "location", "model",
                                              "name", "reasons", "state"}));
    EXPECT_TRUE(printer["accepting"].is_number_integer());
    EXPECT_TRUE(printer["isDefault"].is_boolean());
    EXPECT_TRUE(printer["state"].is_number_integer());
    for (const char* text : {"id", "location", "model", "name", "reasons"})
      EXPECT_TRUE(printer[text].is_string()) << text;
  }
  // Pretty, one member per line, keys in sorted order as written.
  EXPECT_EQ(run.output, list.dump(2) + "\n");

  // Beside a running station of the same folders: the listing all the same.
  auto station = home.startStation();
  ASSERT_TRUE(waitUntil([&] { return home.stationListening(); }, 20s));
  auto beside = home.run({kestrovanePath(), "--diagnose-printers"});
  EXPECT_EQ(beside.exitStatus, 0);
  EXPECT_EQ(beside.output, run.output);
  EXPECT_EQ(home.run({kestrovanePath()}).output, "Kestrovane läuft bereits.\n");
  EXPECT_TRUE(station.running());
}

TEST_F(KestrovaneProgram, PrinterListingEdges) {
  {
    CupsFixture empty;
    empty.start();
    StationHome home(empty.socketPath());
    auto run = home.run({kestrovanePath(), "--diagnose-printers"});
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.output, "[]\n");
  }
  StationHome home(noScheduler());
  auto run = home.run({kestrovanePath(), "--diagnose-printers"});
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.output, "");
  EXPECT_EQ(run.errors, "Das lokale Drucksystem konnte nicht abgefragt werden.\n");

  // The earlier handler takes the process.
  auto provisioning =
      home.run({kestrovanePath(), "--diagnose-printers", "--configure-relays"}, "{}");
  EXPECT_EQ(provisioning.exitStatus, 1);
  EXPECT_EQ(provisioning.output, "");
  EXPECT_EQ(provisioning.errors,
            "Interne Einrichtung fehlgeschlagen: Unvollständige Einrichtung.\n");
}

TEST_F(KestrovaneProgram, CommandLine) {
  StationHome home(noScheduler());
  auto help = home.run({kestrovanePath(), "--help"});
  EXPECT_EQ(help.exitStatus, 0);
  EXPECT_TRUE(help.output.starts_with("Usage: kestrovane"));
  for (std::vector<std::string> argv : {std::vector<std::string>{kestrovanePath(), "--bogus"},
                                        {kestrovanePath(), "print"},
                                        {kestrovanePath(), "--help", "--bogus"}}) {
    auto run = home.run(argv);
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_EQ(run.output, "");
    EXPECT_TRUE(run.errors.starts_with("Usage: kestrovane"));
  }
  // Nothing of a station was made.
  EXPECT_FALSE(std::filesystem::exists(home.instanceFolder()));
}

TEST_F(KestrovaneProgram, OneStationPerUser) {
  StationHome home(noScheduler());
  auto first = home.startStation("first");
  ASSERT_TRUE(waitUntil([&] { return home.stationListening(); }, 20s));

  auto second = home.run({kestrovanePath()});
  EXPECT_EQ(second.exitStatus, 0);
  EXPECT_EQ(second.output, "Kestrovane läuft bereits.\n");
  EXPECT_EQ(second.errors, "");
  EXPECT_TRUE(first.running());

  // Other folders: a station of its own.
  StationHome other(noScheduler());
  auto beside = other.startStation();
  ASSERT_TRUE(waitUntil([&] { return other.stationListening(); }, 20s));
  EXPECT_TRUE(beside.running());
  EXPECT_TRUE(first.running());

  // A killed station leaves its socket file; the next start runs all the same.
  ::kill(first.pid(), SIGKILL);
  ASSERT_TRUE(waitUntil([&] { return !first.running(); }, 10s));
  ASSERT_TRUE(std::filesystem::exists(home.instanceFolder() / "instance.sock"));
  ASSERT_FALSE(home.stationListening());
  auto next = home.startStation("next");
  ASSERT_TRUE(waitUntil([&] { return home.stationListening(); }, 20s));
  EXPECT_EQ(home.run({kestrovanePath()}).output, "Kestrovane läuft bereits.\n");
  EXPECT_TRUE(next.running());

  // Without an interface the station says what views would show, once each:
  // both relays without an address, and the printer list's failure.
  auto deadline = std::chrono::steady_clock::now() + 11s;  // past a second relay check
  std::string log;
  ASSERT_TRUE(waitUntil(
      [&] {
        log = readFile(home.log("next"));
        return std::chrono::steady_clock::now() > deadline;
      },
      20s, 100ms));
  EXPECT_EQ(count(log, "Für den Vermittler „print1“ ist keine gültige HTTPS-Adresse eingerichtet."),
            1u)
      << log;
  EXPECT_EQ(count(log, "Für den Vermittler „print2“ ist keine gültige HTTPS-Adresse eingerichtet."),
            1u);
  EXPECT_EQ(count(log, "Das lokale Drucksystem konnte nicht abgefragt werden."), 1u);
  EXPECT_EQ(count(log, "\n"), 3u) << log;
}

TEST_F(KestrovaneProgram, AnInProcessHolderIsAskedToReopen) {
  StationHome home(noScheduler());
  auto driver = makeMainDriver(MainKind::ioContext);
  SingleInstance holder(home.storageRoot(), home.instanceFolder());
  ASSERT_TRUE(holder.holds());
  int reopened = 0;
  holder.listen(driver->executor(), [&] { ++reopened; });
  auto run = home.run({kestrovanePath()});
  EXPECT_EQ(run.output, "Kestrovane läuft bereits.\n");
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_TRUE(driver->runUntil([&] { return reopened == 1; }, 10s));
  // Every later start asks again.
  SingleInstance later(home.storageRoot(), home.instanceFolder());
  EXPECT_TRUE(later.otherRunning());
  EXPECT_TRUE(later.activateOther());
  EXPECT_TRUE(driver->runUntil([&] { return reopened == 2; }, 10s));
}

// The engine's failure ends the station as soon as it is known, not after
// the first relay check (here against a relay that never answers).
TEST_F(KestrovaneProgram, AnEngineThatCannotBeMadeEndsTheStation) {
  RelayStub silent([](const StubRequest&) { return std::string(); });
  StationHome home(noScheduler(), silent.baseUrl());
  std::filesystem::create_directories(home.storageRoot() / "jobs");
  std::ofstream(home.storageRoot() / "jobs" / "broken.json") << "{";
  auto began = std::chrono::steady_clock::now();
  auto run = home.run({kestrovanePath()}, "", 60s);
  EXPECT_FALSE(run.timedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 30s);
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.output, "");
  // The file is named.
  EXPECT_NE(
      run.errors.find("Die Auftragsdatei „" + (home.storageRoot() / "jobs/broken.json").string() +
                      "“ ist ungültig (JSON: malformed JSON).\n"),
      std::string::npos)
      << run.errors;
}

// The lock is where the storage root is: a start without XDG_RUNTIME_DIR
// (cron, su) or with its runtime folder blocked meets the running station. A
// lock that cannot be made ends the start instead of running beside another.
TEST_F(KestrovaneProgram, OneStationPerStorageRoot) {
  StationHome home(noScheduler());
  auto first = home.startStation("first");
  ASSERT_TRUE(waitUntil([&] { return home.stationListening(); }, 20s));
  auto blocked = home.path() / "blocked-runtime";
  std::ofstream(blocked) << "a file where the runtime folder should be";
  for (const std::string& runtime :
       {std::string("XDG_RUNTIME_DIR"), "XDG_RUNTIME_DIR=" + blocked.string()}) {
    SCOPED_TRACE(runtime);
    auto second = runProgram({kestrovanePath()}, home.environment({runtime}), "", 20s);
    EXPECT_EQ(second.exitStatus, 0) << second.errors;
    EXPECT_EQ(second.output, "Kestrovane läuft bereits.\n");
  }
  EXPECT_TRUE(first.running());

  struct Case {
    const char* name;
    std::function<void(const StationHome&)> block;
    const char* reason;
  };
  const Case cases[] = {
      {"the lock file is a link",
       [](const StationHome& other) {
         std::filesystem::create_directories(other.storageRoot());
         std::filesystem::create_symlink(other.path() / "elsewhere",
                                         other.storageRoot() / "instance.lock");
       },
       "Too many levels of symbolic links"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StationHome other(noScheduler());
    c.block(other);
    auto refused = other.run({kestrovanePath()}, "", 20s);
    EXPECT_EQ(refused.exitStatus, 1);
    EXPECT_EQ(refused.output, "");
    EXPECT_EQ(refused.errors, "Kestrovane kann nicht starten: Die Sperrdatei „" +
                                  (other.storageRoot() / "instance.lock").string() +
                                  "“ lässt sich nicht anlegen oder sperren (" + c.reason + ").\n");
    EXPECT_FALSE(std::filesystem::exists(other.path() / "elsewhere"));
  }
}

// A display that is named but cannot be reached (a stale DISPLAY, a compositor
// that is gone) is no display: the station runs headless and says so once.
TEST_F(KestrovaneProgram, AnUnreachableDisplayRunsHeadless) {
  int free = 77;
  while (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(free)) ||
         std::filesystem::exists("/tmp/.X" + std::to_string(free) + "-lock"))
    ++free;
  for (const std::string& display :
       {"DISPLAY=:" + std::to_string(free), std::string("WAYLAND_DISPLAY=kv-gone")}) {
    SCOPED_TRACE(display);
    StationHome home(noScheduler());
    auto station = home.startStation("station", {display});
    ASSERT_TRUE(waitUntil([&] { return home.stationListening() || !station.running(); }, 20s));
    EXPECT_TRUE(station.running());
    ASSERT_TRUE(waitUntil(
        [&] { return readFile(home.log("station")).find("Drucksystem") != std::string::npos; },
        20s));
    auto log = readFile(home.log("station"));
    EXPECT_TRUE(
        log.starts_with("Die Anzeige ist nicht erreichbar; Kestrovane läuft ohne Oberfläche.\n"))
        << log;
    EXPECT_EQ(count(log, "Anzeige"), 1u) << log;
  }
}

// A folder of the station's that cannot be made ends the start, naming the
// folder and the system's reason: a file in its place, a storage root whose
// data folder the user cannot write (the lock's step), a job folder below
// the storage root (the engine's step).
TEST_F(KestrovaneProgram, AFolderThatCannotBeMadeEndsTheStartNamingIt) {
  StationHome home(noScheduler());
  std::ofstream(home.storageRoot()) << "x";
  auto fileInPlace = home.run({kestrovanePath()}, "", 20s);
  EXPECT_EQ(fileInPlace.exitStatus, 1);
  EXPECT_EQ(fileInPlace.output, "");
  EXPECT_EQ(fileInPlace.errors, "Kestrovane kann nicht starten: Der Ordner „" +
                                    home.storageRoot().string() +
                                    "“ lässt sich nicht anlegen (Not a directory).\n");

  std::filesystem::remove(home.storageRoot());
  std::filesystem::create_directories(home.storageRoot());
  std::ofstream(home.storageRoot() / "jobs") << "x";
  auto jobsInPlace = home.run({kestrovanePath()}, "", 20s);
  EXPECT_EQ(jobsInPlace.exitStatus, 1);
  EXPECT_EQ(jobsInPlace.errors, "Kestrovane kann nicht starten: Der Ordner „" +
                                    (home.storageRoot() / "jobs").string() +
                                    "“ lässt sich nicht anlegen (Not a directory).\n");

  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  // Folders another user can reach; the data folder's parent it cannot write.
  TempFolder reachable("kv-unwritable");
  for (const char* name : {"config", "runtime"}) {
    std::filesystem::create_directories(reachable / name);
    std::filesystem::permissions(reachable / name, std::filesystem::perms::all);
  }
  std::filesystem::create_directories(reachable / "locked");
  std::filesystem::permissions(reachable.path(), std::filesystem::perms(0755));
  std::filesystem::permissions(reachable / "locked", std::filesystem::perms(0555));
  auto refused = runProgram(
      {"/usr/bin/setpriv", "--reuid=54321", "--regid=54321", "--clear-groups", kestrovanePath()},
      home.environment({"HOME=" + reachable.path().string(),
                        "XDG_DATA_HOME=" + (reachable / "locked/data").string(),
                        "XDG_CONFIG_HOME=" + (reachable / "config").string(),
                        "XDG_RUNTIME_DIR=" + (reachable / "runtime").string()}),
      "", 20s);
  EXPECT_EQ(refused.exitStatus, 1);
  EXPECT_EQ(refused.output, "");
  EXPECT_EQ(refused.errors, "Kestrovane kann nicht starten: Der Ordner „" +
                                (reachable / "locked/data").string() +
                                "“ lässt sich nicht anlegen (Permission denied).\n");
}

// Output asked for that does not reach its reader is a failure.
TEST_F(KestrovaneProgram, OutputThatCannotBeWrittenFails) {
  StationHome home(cups->socketPath());
  struct Case {
    const char* argument;
    const char* errors;
  };
  const Case cases[] = {
      {"--diagnose-printers",
       "Die Druckerliste konnte nicht ausgegeben werden (No space left on device).\n"},
      {"--help", "Der Hilfetext konnte nicht ausgegeben werden (No space left on device).\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument);
    auto run =
        home.run({"/bin/sh", "-c", "exec \"$0\" \"$1\" >/dev/full", kestrovanePath(), c.argument});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.errors, c.errors);
  }
}

// A user without a home folder (a container with an arbitrary uid): usage
// still answers; everything that needs the user's folders says why and ends
// with status 1.
TEST_F(KestrovaneProgram, WithoutAHomeFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as a user without a passwd entry";
  StationHome home(noScheduler());
  auto environment =
      home.environment({"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"});
  auto asHomeless = [&](std::vector<std::string> arguments, std::string input = "") {
    std::vector<std::string> argv = {"/usr/bin/setpriv", "--reuid=54321", "--regid=54321",
                                     "--clear-groups", kestrovanePath()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return runProgram(argv, environment, input, 20s);
  };
  auto help = asHomeless({"--help"});
  EXPECT_EQ(help.exitStatus, 0) << help.errors;
  EXPECT_TRUE(help.output.starts_with("Usage: kestrovane"));
  auto bogus = asHomeless({"--bogus"});
  EXPECT_EQ(bogus.exitStatus, 2);
  EXPECT_TRUE(bogus.errors.starts_with("Usage: kestrovane"));

  const std::string noHome =
      "Für diesen Benutzer ist kein Home-Ordner bekannt (HOME ist nicht gesetzt, und die "
      "Benutzerdatenbank nennt keinen).";
  auto station = asHomeless({});
  EXPECT_EQ(station.exitStatus, 1);
  EXPECT_EQ(station.errors, "Kestrovane kann nicht starten: " + noHome + "\n");
  std::string tokens =
      R"({"print1":")" + std::string(40, 'a') + R"(","print2":")" + std::string(40, 'b') + "\"}";
  auto relays = asHomeless({"--configure-relays"}, tokens);
  EXPECT_EQ(relays.exitStatus, 1);
  EXPECT_NE(relays.errors.find(noHome), std::string::npos) << relays.errors;
}

}  // namespace
}  // namespace kv::test
