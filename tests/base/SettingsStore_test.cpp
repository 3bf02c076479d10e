#include "base/SettingsStore.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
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

// The message says where the parse failed and what holds meanwhile, names the
// file and never quotes it.
std::string brokenText(const fs::path& file, const std::string& why, const std::string& holds) {
  return "Die Einstellungsdatei „" + file.string() + "“ enthält kein gültiges JSON-Objekt (" + why +
         "). Sie wird nicht verändert; bis sie korrigiert ist, gelten die " + holds +
         ", und Änderungen werden gespeichert, sobald sie gültig ist.";
}

// A file that does not parse (a typo in a hand edit) is never moved or
// replaced: neither by opening the store nor by its writes. The store runs on
// defaults, keeps its changes pending and merges them into the file once it
// parses again.
TEST(SettingsStore, AFileThatDoesNotParseIsNeverMovedOrReplaced) {
  struct Case {
    std::string text;
    std::string why;
  };
  const Case cases[] = {
      {"{\n  \"relay-url-print1\": \"https://relay.example\",\n}\n", "Fehler in Zeile 3, Spalte 1"},
      // Columns count characters, not bytes.
      {"{\"senderDisplayName\": \"Jörg\",, \"x\": 1}", "Fehler in Zeile 1, Spalte 30"},
      {"", "Fehler in Zeile 1, Spalte 1"},
      {"{\"senderDisplayName\": \"J\xff\"}", "Fehler in Zeile 1, Spalte 25"},
      {"{\"historyRetentionDays\": 1e400}", "eine Zahl außerhalb des Wertebereichs"},
      {"[\"relay.example\"]", "ein anderer JSON-Wert als ein Objekt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    kv::test::TempFolder temp;
    auto file = temp / "Kestrovane" / "settings.json";
    writeText(file, c.text);
    kv::SettingsStore store(file);
    EXPECT_EQ(store.problem(), brokenText(file, c.why, "Standardwerte"));
    EXPECT_EQ(kv::test::readFile(file), c.text);
    EXPECT_FALSE(store.contains("relay-url-print1"));

    store.setBool("hasOpenedConfiguration", true);
    store.remove("historyRetentionDays");
    EXPECT_EQ(store.boolean("hasOpenedConfiguration"), true);
    ASSERT_TRUE(store.lastWriteError());
    EXPECT_EQ(store.lastWriteError()->value(), EBADMSG);
    EXPECT_EQ(store.problem(), brokenText(file, c.why, "Standardwerte"));
    EXPECT_TRUE(store.hasPending());
    store.writePending();
    EXPECT_EQ(kv::test::readFile(file), c.text);
    EXPECT_EQ(kv::test::namesIn(file.parent_path()), std::set<std::string>{"settings.json"});

    // Repaired by hand: the pending changes join what the repair holds.
    writeText(file, R"({"relay-url-print1": "https://relay.example", "historyRetentionDays": 9})");
    store.writePending();
    EXPECT_FALSE(store.hasPending());
    EXPECT_FALSE(store.problem());
    EXPECT_FALSE(store.lastWriteError());
    EXPECT_EQ(fileValues(file),
              nlohmann::json::parse(R"({"relay-url-print1": "https://relay.example",
        "hasOpenedConfiguration": true})"));
    EXPECT_EQ(store.string("relay-url-print1"), "https://relay.example");
  }
}

// Broken by an edit while the store runs: it keeps the values it last read,
// says so once (not again for each retry, nor for the edit broken elsewhere)
// and says so again only for a new break after a write that succeeded.
TEST(SettingsStore, AnEditThatBreaksTheFileWhileOpenIsSaidOnceAndWaitedFor) {
  kv::test::TempFolder temp;
  auto file = temp / "Kestrovane" / "settings.json";
  writeText(file, R"({"relay-url-print1": "https://relay.example"})");
  kv::SettingsStore store(file);
  store.writePending();  // nothing pending: the file is not even read
  EXPECT_FALSE(store.problem());

  const std::string broken = "{\"relay-url-print1\": \"https://relay.example\",}";
  writeText(file, broken);
  store.setStringArray("listedPrinterIDs", {"Office"});
  auto said = brokenText(file, "Fehler in Zeile 1, Spalte 46", "zuletzt gelesenen Einstellungen");
  EXPECT_EQ(store.problem(), said);
  EXPECT_EQ(store.string("relay-url-print1"), "https://relay.example");
  EXPECT_EQ(store.stringArray("listedPrinterIDs"), std::vector<std::string>{"Office"});
  writeText(file, "{\n\n  oops");
  store.writePending();
  EXPECT_EQ(store.problem(), said);
  EXPECT_EQ(kv::test::readFile(file), "{\n\n  oops");

  writeText(file, R"({"senderDisplayName": "Empfang"})");
  store.writePending();
  EXPECT_FALSE(store.problem());
  EXPECT_EQ(
      fileValues(file),
      nlohmann::json::parse(R"({"senderDisplayName": "Empfang", "listedPrinterIDs": ["Office"]})"));
  // What was taken out by hand stays out.
  EXPECT_FALSE(store.contains("relay-url-print1"));

  writeText(file, "{");
  store.setBool("hasOpenedConfiguration", true);
  EXPECT_EQ(store.problem(),
            brokenText(file, "Fehler in Zeile 1, Spalte 2", "zuletzt gelesenen Einstellungen"));
}

// Settings kept elsewhere (a dotfiles folder) behind a link, or a chain of
// them: written through to the file the links lead to, durably in its folder;
// every link stays as it was. A link that leads nowhere gets its file, but no
// folder is made for it.
TEST(SettingsStore, ALinkedFileIsWrittenThroughItsLinks) {
  kv::test::TempFolder temp;
  auto settings = temp / "config" / "Kestrovane";
  auto dotfiles = temp / "dotfiles";
  fs::create_directories(settings);
  fs::create_directories(dotfiles / "more");
  auto file = settings / "settings.json";
  auto target = dotfiles / "kestrovane.json";

  struct Case {
    const char* name;
    std::function<void()> arrange;  // leaves the links; target may exist
  };
  const Case cases[] = {
      {"a relative link",
       [&] {
         writeText(target, R"({"relay-url-print1": "https://relay.example"})");
         fs::create_symlink("../../dotfiles/kestrovane.json", file);
       }},
      {"a chain of links",
       [&] {
         writeText(target, R"({"relay-url-print1": "https://relay.example"})");
         fs::create_symlink(dotfiles / "more" / "middle.json", file);
         fs::create_symlink("../kestrovane.json", dotfiles / "more" / "middle.json");
       }},
      {"a link that leads nowhere yet", [&] { fs::create_symlink(target, file); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    std::map<fs::path, fs::path> links;
    for (const auto& folder : {settings, dotfiles, dotfiles / "more"})
      for (const auto& entry : fs::directory_iterator(folder))
        if (entry.is_symlink()) links[entry.path()] = fs::read_symlink(entry.path());
    bool existed = fs::exists(target);

    kv::SettingsStore store(file);
    store.setBool("hasOpenedConfiguration", true);
    EXPECT_FALSE(store.problem()) << *store.problem();
    for (const auto& [link, to] : links) {
      ASSERT_TRUE(fs::is_symlink(link)) << link;
      EXPECT_EQ(fs::read_symlink(link), to);
    }
    auto expected = nlohmann::json::parse(R"({"hasOpenedConfiguration": true})");
    if (existed) expected["relay-url-print1"] = "https://relay.example";
    EXPECT_EQ(fileValues(target), expected);
    EXPECT_EQ(kv::test::fileMode(target), 0600u);
    EXPECT_EQ(kv::test::namesIn(dotfiles), (std::set<std::string>{"kestrovane.json", "more"}));
    EXPECT_EQ(kv::SettingsStore(file).boolean("hasOpenedConfiguration"), true);
    for (const auto& [link, to] : links) fs::remove(link);
    fs::remove(target);
  }

  // Into a folder that is not there: the write fails and waits, nothing made.
  auto missing = temp / "gone" / "kestrovane.json";
  fs::create_symlink(missing, file);
  kv::SettingsStore store(file);
  store.setBool("hasOpenedConfiguration", true);
  ASSERT_TRUE(store.lastWriteError());
  EXPECT_EQ(store.lastWriteError()->value(), ENOENT);
  EXPECT_FALSE(fs::exists(missing.parent_path()));
  EXPECT_TRUE(fs::is_symlink(file));
  fs::create_directories(missing.parent_path());
  store.writePending();
  EXPECT_FALSE(store.problem());
  EXPECT_TRUE(fs::is_symlink(file));
  EXPECT_EQ(fileValues(missing), nlohmann::json::parse(R"({"hasOpenedConfiguration": true})"));

  // Links that go round: it cannot be read, so it is never written over.
  fs::remove(file);
  fs::create_symlink(settings / "loop.json", file);
  fs::create_symlink(file, settings / "loop.json");
  kv::SettingsStore looping(file);
  ASSERT_TRUE(looping.problem());
  EXPECT_NE(looping.problem()->find("(Too many levels of symbolic links)"), std::string::npos);
  looping.setBool("hasOpenedConfiguration", true);
  EXPECT_TRUE(fs::is_symlink(file));
  EXPECT_TRUE(fs::is_symlink(settings / "loop.json"));
  EXPECT_EQ(kv::test::namesIn(settings), (std::set<std::string>{"loop.json", "settings.json"}));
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
                       "überschrieben; bis sie lesbar ist, gelten die Standardwerte, und "
                       "Änderungen werden gespeichert, sobald sie lesbar ist.")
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
