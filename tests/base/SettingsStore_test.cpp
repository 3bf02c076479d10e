#include "base/SettingsStore.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/UserFolders.h"
#include "fixtures/TempFolder.h"

namespace fs = std::filesystem;

namespace {

void writeText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

nlohmann::json fileValues(const fs::path& path) {
  return nlohmann::json::parse(kv::test::readFile(path));
}

// A user without a passwd entry of its own, as after a "sudo" run left the
// file to root.
constexpr uid_t otherUser = 65534;

// Runs body in a child process as otherUser; its result is the exit status.
int asOtherUser(const std::function<int()>& body) {
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(otherUser) != 0 || ::setuid(otherUser) != 0)
      ::_exit(99);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 98;
}

}  // namespace

TEST(SettingsStore, ValuesSurviveReopeningInAPrivateFile) {
  kv::test::TempFolder temp;
  kv::test::ScopedEnvironment env;
  env.set("XDG_CONFIG_HOME", temp.path().string());
  auto file = kv::SettingsStore::defaultFile();
  EXPECT_EQ(file, temp / "Kestrovane" / "settings.json");
  {
    kv::SettingsStore store(file);
    EXPECT_FALSE(fs::exists(file));  // nothing written before the first change
    store.setString("senderDisplayName", "Jörg Müller");
    store.setBool("hasOpenedConfiguration", true);
    store.setInteger("historyRetentionDays", 90);
    store.setNumber("ratio", 0.25);
    store.setStringArray("hiddenPrinterIDs", {"Office", "Lab"});
    store.setStringArray("listedPrinterIDs", {});
    store.setStringMap("localPrinterNames", {{"Office", "Büro"}});
    store.setString("gone", "soon");
    store.remove("gone");
    EXPECT_FALSE(store.lastWriteError());
  }
  EXPECT_EQ(kv::test::fileMode(file), 0600u);
  EXPECT_EQ(kv::test::fileMode(file.parent_path()), 0700u);

  kv::SettingsStore reopened(file);
  EXPECT_EQ(reopened.string("senderDisplayName"), "Jörg Müller");
  EXPECT_EQ(reopened.boolean("hasOpenedConfiguration"), true);
  EXPECT_EQ(reopened.integer("historyRetentionDays"), 90);
  EXPECT_EQ(reopened.number("ratio"), 0.25);
  EXPECT_EQ(reopened.stringArray("hiddenPrinterIDs"), (std::vector<std::string>{"Office", "Lab"}));
  EXPECT_EQ(reopened.stringArray("listedPrinterIDs"), std::vector<std::string>{});
  EXPECT_EQ(reopened.stringMap("localPrinterNames"),
            (kv::SettingsStore::StringMap{{"Office", "Büro"}}));
  EXPECT_FALSE(reopened.contains("gone"));
}

TEST(SettingsStore, TypedReadsAreStrict) {
  kv::test::TempFolder temp;
  auto file = temp / "settings.json";
  writeText(file, R"({"text": "30", "flag": true, "count": 30, "whole": 30.0, "half": 30.5,
    "one": 1, "empty": [], "mixed": ["a", 1], "names": {"a": "b"}, "numbers": {"a": 1},
    "nothing": null, "huge": 18446744073709551615})");
  kv::SettingsStore store(file);

  EXPECT_EQ(store.string("text"), "30");
  EXPECT_FALSE(store.integer("text"));
  EXPECT_FALSE(store.string("count"));
  EXPECT_EQ(store.boolean("flag"), true);
  EXPECT_FALSE(store.boolean("one"));  // 1 is not a Bool
  EXPECT_FALSE(store.integer("flag"));
  EXPECT_EQ(store.integer("count"), 30);
  EXPECT_EQ(store.integer("whole"), 30);
  EXPECT_FALSE(store.integer("half"));
  EXPECT_FALSE(store.integer("huge"));
  EXPECT_EQ(store.number("half"), 30.5);
  EXPECT_EQ(store.number("count"), 30.0);

  // An empty array is present and empty; absent is something else.
  ASSERT_TRUE(store.stringArray("empty"));
  EXPECT_TRUE(store.stringArray("empty")->empty());
  EXPECT_FALSE(store.stringArray("missing"));
  EXPECT_FALSE(store.stringArray("mixed"));
  EXPECT_FALSE(store.stringArray("names"));
  EXPECT_EQ(store.stringMap("names"), (kv::SettingsStore::StringMap{{"a", "b"}}));
  EXPECT_FALSE(store.stringMap("numbers"));
  EXPECT_TRUE(store.value("numbers"));
  EXPECT_FALSE(store.contains("nothing"));
  EXPECT_FALSE(store.string("nothing"));
}

TEST(SettingsStore, UnreadableFileIsKeptAside) {
  kv::test::TempFolder temp;
  auto file = temp / "Kestrovane" / "settings.json";
  for (std::string broken : {"{\"a\": ", "[1, 2]", "\"text\""}) {
    writeText(file, broken);
    kv::SettingsStore store(file);
    EXPECT_FALSE(store.contains("a"));
    store.setBool("hasOpenedConfiguration", true);
    EXPECT_EQ(kv::SettingsStore(file).boolean("hasOpenedConfiguration"), true);
    bool keptAside = false;
    for (const auto& entry : fs::directory_iterator(file.parent_path())) {
      if (entry.path().filename().string().starts_with("settings.json.unreadable-")) {
        std::ifstream in(entry.path());
        std::string content((std::istreambuf_iterator<char>(in)), {});
        keptAside |= content == broken;
        fs::remove(entry.path());
      }
    }
    EXPECT_TRUE(keptAside) << broken;
  }
}

// The program writes only the keys it changed: whatever was put into the file
// by hand or by another process since it was read survives the next write.
TEST(SettingsStore, EditsMadeWhileOpenSurviveTheNextWrite) {
  kv::test::TempFolder temp;
  auto file = temp / "Kestrovane" / "settings.json";
  writeText(file, R"({"hasOpenedConfiguration": true, "hiddenPrinterIDs": ["Lab"]})");
  kv::SettingsStore station(file);

  // By hand: a relay address added, a key the program read taken out.
  writeText(file, R"({"relay-url-print1": "https://relay.example", "hiddenPrinterIDs": ["Lab"]})");
  station.setStringArray("listedPrinterIDs", {"Office"});
  EXPECT_EQ(fileValues(file), nlohmann::json::parse(R"({"relay-url-print1": "https://relay.example",
      "hiddenPrinterIDs": ["Lab"], "listedPrinterIDs": ["Office"]})"));
  // The store's own reads follow the file as written.
  EXPECT_EQ(station.string("relay-url-print1"), "https://relay.example");
  EXPECT_FALSE(station.contains("hasOpenedConfiguration"));

  // Another process with the same file: each write keeps the other's keys,
  // a removal removes only its own key.
  kv::SettingsStore other(file);
  other.setString("printer-configuration-a", "x");
  station.remove("hiddenPrinterIDs");
  EXPECT_EQ(fileValues(file), nlohmann::json::parse(R"({"relay-url-print1": "https://relay.example",
      "listedPrinterIDs": ["Office"], "printer-configuration-a": "x"})"));
  EXPECT_FALSE(station.problem());
}

TEST(SettingsStore, ObserversHearEveryChange) {
  kv::test::TempFolder temp;
  kv::SettingsStore store(temp / "settings.json");
  std::vector<std::string> heard;
  auto id = store.observe([&](const std::string& key) {
    // Observers may read the store: its lock is not held.
    heard.push_back(key + "=" + store.string(key).value_or("-"));
  });
  store.setString("senderDisplayName", "Ada");
  store.setString("senderDisplayName", "Ada");
  store.remove("senderDisplayName");
  store.unobserve(id);
  store.setString("senderDisplayName", "Bea");
  EXPECT_EQ(heard, (std::vector<std::string>{"senderDisplayName=Ada", "senderDisplayName=Ada",
                                             "senderDisplayName=-"}));
}

TEST(SettingsStore, WriteFailureKeepsTheValueAndIsReported) {
  kv::test::TempFolder temp;
  writeText(temp / "blocked", "a file where the folder should be");
  auto file = temp / "blocked" / "settings.json";
  kv::SettingsStore store(file);
  store.setInteger("historyRetentionDays", 7);
  EXPECT_EQ(store.integer("historyRetentionDays"), 7);
  ASSERT_TRUE(store.lastWriteError());
  EXPECT_EQ(store.lastWriteError()->value(), ENOTDIR);
  EXPECT_EQ(store.problem(), "Die Einstellungen konnten nicht in „" + file.string() +
                                 "“ gespeichert werden (Not a directory).");

  // Once the folder can be made, the next write brings the earlier change along.
  fs::remove(temp / "blocked");
  store.setBool("hasOpenedConfiguration", true);
  EXPECT_FALSE(store.lastWriteError());
  EXPECT_FALSE(store.problem());
  EXPECT_EQ(
      fileValues(file),
      nlohmann::json::parse(R"({"historyRetentionDays": 7, "hasOpenedConfiguration": true})"));
}

// A file that exists but cannot be read is never written over: the store runs
// on defaults in memory and says why, naming the file.
TEST(SettingsStore, AFileThatCannotBeReadIsNeverWrittenOver) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  kv::test::TempFolder temp;
  ::chmod(temp.path().c_str(), 0711);
  auto file = temp / "Kestrovane" / "settings.json";
  const std::string kept = R"({"relay-url-print1": "https://relay.example"})";
  writeText(file, kept);  // root's, 0600 by the umask of the test's folder below
  ::chmod(file.c_str(), 0600);
  ::chown(file.parent_path().c_str(), otherUser, otherUser);

  int outcome = asOtherUser([&] {
    kv::SettingsStore store(file);
    auto problem = store.problem();
    if (problem != "Die Einstellungsdatei „" + file.string() +
                       "“ kann nicht gelesen werden (Permission denied). Sie wird nicht "
                       "überschrieben; bis sie lesbar ist, gelten die Standardwerte und "
                       "Änderungen werden nicht gespeichert.")
      return 1;
    if (store.contains("relay-url-print1")) return 2;
    store.setStringArray("listedPrinterIDs", {"Office"});
    if (store.stringArray("listedPrinterIDs") != std::vector<std::string>{"Office"}) return 3;
    if (!store.lastWriteError() || store.lastWriteError()->value() != EACCES) return 4;
    if (store.problem() != problem) return 5;
    return 0;
  });
  EXPECT_EQ(outcome, 0);
  EXPECT_EQ(kv::test::readFile(file), kept);
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 0u);

  // A folder in the file's place cannot be read either; once it is gone, the
  // changes held in memory are written.
  auto blocked = temp / "other" / "settings.json";
  writeText(blocked / "inside", "x");
  kv::SettingsStore store(blocked);
  ASSERT_TRUE(store.problem());
  EXPECT_NE(store.problem()->find("(Is a directory)"), std::string::npos) << *store.problem();
  store.setBool("hasOpenedConfiguration", true);
  EXPECT_EQ(store.lastWriteError()->value(), EISDIR);
  EXPECT_EQ(kv::test::readFile(blocked / "inside"), "x");
  fs::remove_all(blocked);
  store.setInteger("historyRetentionDays", 7);
  EXPECT_FALSE(store.problem());
  EXPECT_EQ(
      fileValues(blocked),
      nlohmann::json::parse(R"({"hasOpenedConfiguration": true, "historyRetentionDays": 7})"));
}

TEST(SettingsStore, ConcurrentWritersLoseNothing) {
  kv::test::TempFolder temp;
  auto file = temp / "settings.json";
  kv::SettingsStore store(file);
  std::atomic<int> notified{0};
  store.observe([&](const std::string&) { ++notified; });
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        auto key = "printer-configuration-" + std::to_string(t) + "-" + std::to_string(i);
        store.setString(key, "v" + std::to_string(i));
        EXPECT_EQ(store.string(key), "v" + std::to_string(i));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(notified.load(), 200);
  // A second store on the same file, as another process: the folder's lock
  // keeps each read-change-write whole.
  kv::SettingsStore other(file);
  std::thread beside([&] {
    for (int i = 0; i < 50; ++i) other.setInteger("other-" + std::to_string(i), i);
  });
  for (int i = 0; i < 50; ++i) store.setInteger("mine-" + std::to_string(i), i);
  beside.join();
  auto values = fileValues(file);
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(values["other-" + std::to_string(i)], i);
    EXPECT_EQ(values["mine-" + std::to_string(i)], i);
  }
  kv::SettingsStore reopened(file);
  for (int t = 0; t < 8; ++t)
    for (int i = 0; i < 25; ++i)
      EXPECT_EQ(
          reopened.string("printer-configuration-" + std::to_string(t) + "-" + std::to_string(i)),
          "v" + std::to_string(i));
}

TEST(UserFolders, FollowTheXdgRules) {
  kv::test::ScopedEnvironment env;
  env.set("HOME", "/home/someone");
  env.set("XDG_CONFIG_HOME", std::nullopt);
  env.set("XDG_DATA_HOME", "");
  EXPECT_EQ(kv::UserFolders::config(), fs::path("/home/someone/.config"));
  EXPECT_EQ(kv::UserFolders::data(), fs::path("/home/someone/.local/share"));
  EXPECT_EQ(kv::SettingsStore::defaultFile(),
            fs::path("/home/someone/.config/Kestrovane/settings.json"));
  env.set("XDG_CONFIG_HOME", "relative/config");  // not absolute: ignored
  env.set("XDG_DATA_HOME", "/data");
  EXPECT_EQ(kv::UserFolders::config(), fs::path("/home/someone/.config"));
  EXPECT_EQ(kv::UserFolders::data(), fs::path("/data"));
  env.set("HOME", std::nullopt);  // falls back to the passwd entry
  EXPECT_TRUE(kv::UserFolders::home().is_absolute());
}
