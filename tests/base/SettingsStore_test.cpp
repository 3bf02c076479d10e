#include "base/SettingsStore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "base/UserFolders.h"
#include "fixtures/TempFolder.h"

namespace fs = std::filesystem;

namespace {

void writeText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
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
  kv::SettingsStore store(temp / "blocked" / "settings.json");
  store.setInteger("historyRetentionDays", 7);
  EXPECT_EQ(store.integer("historyRetentionDays"), 7);
  ASSERT_TRUE(store.lastWriteError());
  EXPECT_EQ(store.lastWriteError()->value(), ENOTDIR);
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
