// The real kestrovane binary and the user's settings file as a person meets it:
// edited by hand while the station runs (with a typo on the way), or kept in a
// dotfiles folder behind a link. The station writes a setting of its own when
// its printer list is first read (the shown local printers are seeded).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>

#include "app/StationHome.h"
#include "fixtures/CupsFixture.h"

namespace kv::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class KestrovaneSettings : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    cups = new CupsFixture();
    cups->start();
    cups->addFileQueue("Office");
  }
  static void TearDownTestSuite() {
    delete cups;
    cups = nullptr;
  }
  static CupsFixture* cups;
};
CupsFixture* KestrovaneSettings::cups = nullptr;

// The relay addresses of the story: loopback, nothing leaves the machine.
const std::string relays =
    "{\n  \"relay-url-print1\": \"https://127.0.0.1:9\",\n"
    "  \"relay-url-print2\": \"https://127.0.0.1:9\"\n}\n";
// The same, edited by hand with a trailing comma: the parse fails at "}" in line 4.
const std::string brokenEdit =
    "{\n  \"relay-url-print1\": \"https://127.0.0.1:9\",\n"
    "  \"relay-url-print2\": \"https://127.0.0.1:9\",\n}\n";

// As an editor saves: the whole new text at once.
void save(const fs::path& file, const std::string& text) {
  auto temporary = file;
  temporary += ".edit";
  std::ofstream(temporary, std::ios::binary) << text;
  fs::rename(temporary, file);
}

// Whether part appears in text exactly once.
bool once(const std::string& text, const std::string& part) {
  auto first = text.find(part);
  return first != std::string::npos && first == text.rfind(part);
}

// The file's values, or null when it does not parse.
nlohmann::json values(const fs::path& file) {
  return nlohmann::json::parse(readFile(file), nullptr, false);
}

// A second start and a pairing peer beside the running station read the
// settings at most: a broken edit stays exactly as the user left it.
TEST_F(KestrovaneSettings, OtherStartsLeaveABrokenEditInPlace) {
  StationHome home(cups->socketPath());
  fs::create_directories(home.settingsFile().parent_path());
  save(home.settingsFile(), relays);
  auto station = home.startStation();
  ASSERT_TRUE(waitUntil([&] { return home.stationListening(); }, 20s));
  // The station's own write is done: it writes nothing more on its own.
  ASSERT_TRUE(
      waitUntil([&] { return values(home.settingsFile()).contains("listedPrinterIDs"); }, 20s))
      << readFile(home.log("station"));

  save(home.settingsFile(), brokenEdit);
  auto second = home.run({kestrovanePath()});
  EXPECT_EQ(second.exitStatus, 0);
  EXPECT_EQ(second.output, "Kestrovane läuft bereits.\n");
  EXPECT_EQ(second.errors, "");
  EXPECT_EQ(readFile(home.settingsFile()), brokenEdit);

  auto peer = home.run({kestrovanePath(), "--pairing-peer-test"}, "kein Code\n");
  EXPECT_EQ(peer.exitStatus, 1) << peer.errors;
  EXPECT_EQ(readFile(home.settingsFile()), brokenEdit);

  EXPECT_EQ(namesIn(home.settingsFile().parent_path()), std::set<std::string>{"settings.json"});
  EXPECT_TRUE(station.running());
}

// The station's next write meets the broken edit: it says so once, naming the
// file and where it fails (not what it holds), leaves it alone, and writes its
// change into the repaired file as soon as there is one.
TEST_F(KestrovaneSettings, TheStationsChangeWaitsForTheRepairedEdit) {
  StationHome home(cups->socketPath());
  // The printing system comes up after the station (a socket that appears
  // later): only then are the local printers read and their list seeded.
  auto scheduler = home.path() / "cups.sock";
  fs::create_directories(home.settingsFile().parent_path());
  save(home.settingsFile(), "{\"senderDisplayName\": \"Empfang\"}\n");
  auto station = home.startStation("station", {"CUPS_SERVER=" + scheduler.string()});
  ASSERT_TRUE(waitUntil([&] { return home.stationListening(); }, 20s));
  ASSERT_TRUE(waitUntil(
      [&] {
        return readFile(home.log("station")).find("Drucksystem konnte nicht abgefragt") !=
               std::string::npos;
      },
      20s));

  save(home.settingsFile(), brokenEdit);
  fs::create_symlink(cups->socketPath(), scheduler);
  const std::string notice = "Die Einstellungsdatei „" + home.settingsFile().string() +
                             "“ enthält kein gültiges JSON-Objekt (Fehler in Zeile 4, Spalte 1).";
  ASSERT_TRUE(waitUntil(
      [&] { return readFile(home.log("station")).find(notice) != std::string::npos; }, 30s))
      << readFile(home.log("station"));
  // Past a few retries of the pending change: the same text, once.
  std::this_thread::sleep_for(5s);
  auto log = readFile(home.log("station"));
  EXPECT_TRUE(once(log, "Einstellungsdatei")) << log;
  EXPECT_EQ(log.find("127.0.0.1:9"), std::string::npos) << log;
  EXPECT_EQ(readFile(home.settingsFile()), brokenEdit);
  EXPECT_EQ(namesIn(home.settingsFile().parent_path()), std::set<std::string>{"settings.json"});

  save(home.settingsFile(), relays);
  ASSERT_TRUE(
      waitUntil([&] { return values(home.settingsFile()).contains("listedPrinterIDs"); }, 20s))
      << readFile(home.log("station"));
  auto expected = nlohmann::json::parse(relays);
  expected["listedPrinterIDs"] = {"Office"};
  EXPECT_EQ(values(home.settingsFile()), expected);
  EXPECT_TRUE(once(readFile(home.log("station")), "Einstellungsdatei"));
  EXPECT_TRUE(station.running());
}

// Settings kept in a dotfiles folder: the station writes its key into the
// file the link leads to, and the link stays.
TEST_F(KestrovaneSettings, ALinkedSettingsFileStaysALink) {
  StationHome home(cups->socketPath());
  auto dotfiles = home.path() / "dotfiles";
  fs::create_directories(dotfiles);
  fs::create_directories(home.settingsFile().parent_path());
  save(dotfiles / "kestrovane.json", relays);
  const fs::path link = "../../dotfiles/kestrovane.json";
  fs::create_symlink(link, home.settingsFile());

  auto station = home.startStation();
  ASSERT_TRUE(waitUntil(
      [&] { return values(dotfiles / "kestrovane.json").contains("listedPrinterIDs"); }, 20s))
      << readFile(home.log("station"));
  ASSERT_TRUE(fs::is_symlink(home.settingsFile()));
  EXPECT_EQ(fs::read_symlink(home.settingsFile()), link);
  auto expected = nlohmann::json::parse(relays);
  expected["listedPrinterIDs"] = {"Office"};
  EXPECT_EQ(values(dotfiles / "kestrovane.json"), expected);
  EXPECT_EQ(namesIn(dotfiles), std::set<std::string>{"kestrovane.json"});
  EXPECT_EQ(namesIn(home.settingsFile().parent_path()), std::set<std::string>{"settings.json"});
}

}  // namespace
}  // namespace kv::test
