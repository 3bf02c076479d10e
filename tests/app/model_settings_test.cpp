// The model's three persisted settings in a real settings.json: strict reads
// at creation, nothing written by creation, every assignment stored at once,
// equal assignments stored but not signalled.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/ModelTestSupport.h"

namespace kv::test {
namespace {

using Field = ApplicationModel::Field;
using Names = std::map<std::string, std::string>;
using Ids = std::set<std::string>;

// Each test builds its own ModelHarness from GetParam(), prepares the settings file if it needs
// one and only then calls make(), because the model reads its settings at creation. Results are
// then compared on up to three sides: the model's getters, its signals and the JSON on disk.
class ModelSettings : public ::testing::TestWithParam<MainKind> {};

// Parses the file afresh on each call, so an expectation sees what reached the disk and not what
// the store holds in memory. Invalid JSON throws and fails the test.
nlohmann::json stored(const ModelHarness& harness) {
  return nlohmann::json::parse(readFile(harness.settingsFile));
}

// Only listed is optional: a missing or unusable value must read as nullopt, while a stored []
// must read as an empty set. For hidden and names both situations give the same empty container.
struct ReadCase {
  const char* name;
  const char* file;
  Ids hidden;
  std::optional<Ids> listed;
  Names names;
};

TEST_P(ModelSettings, CreationReadsStrictlyAndWritesNothing) {
  const ReadCase cases[] = {
      {"absent", R"({})", {}, std::nullopt, {}},
      {"values",
       R"({"hiddenPrinterIDs":["a","b"],"listedPrinterIDs":["c"],"localPrinterNames":{"a":"Büro"}})",
       {"a", "b"},
       Ids{"c"},
       {{"a", "Büro"}}},
      {"empty arrays are empty sets",
       R"({"hiddenPrinterIDs":[],"listedPrinterIDs":[]})",
       {},
       Ids{},
       {}},
      {"wrong types",
       R"({"hiddenPrinterIDs":"a","listedPrinterIDs":{"a":"b"},"localPrinterNames":["a"]})",
       {},
       std::nullopt,
       {}},
      {"one non-string member voids the whole value",
       R"({"hiddenPrinterIDs":["a",1],"listedPrinterIDs":["a",null],"localPrinterNames":{"a":"x","b":2}})",
       {},
       std::nullopt,
       {}},
      {"null",
       R"({"hiddenPrinterIDs":null,"listedPrinterIDs":null,"localPrinterNames":null})",
       {},
       std::nullopt,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ModelHarness harness(GetParam());
    harness.writeSettings(c.file);
    // Taken before make(), so a rewrite during creation shows up as a difference. The comparison
    // is of the text, so even the same JSON in another layout would fail.
    auto before = readFile(harness.settingsFile);
    auto& model = harness.make();
    EXPECT_EQ(model.hiddenPrinterIDs(), c.hidden);
    EXPECT_EQ(model.listedPrinterIDs(), c.listed);
    EXPECT_EQ(model.localPrinterNames(), c.names);
    // Creation writes nothing back, not even a corrected value.
    harness.driver->runFor(std::chrono::milliseconds(20));
    EXPECT_EQ(readFile(harness.settingsFile), before);
  }
}

TEST_P(ModelSettings, FreshModelHasItsFirstValues) {
  ModelHarness harness(GetParam(), Clock(), relayEndpoints("http://127.0.0.1:9", ""));
  auto& model = harness.make();
  EXPECT_FALSE(std::filesystem::exists(harness.settingsFile));
  // Asserted, not just expected, because the lines below index both entries.
  ASSERT_EQ(model.relays().size(), 2u);
  EXPECT_EQ(model.relays()[0].id, "print1");
  EXPECT_EQ(model.relays()[0].url, "http://127.0.0.1:9");
  EXPECT_EQ(model.relays()[1].id, "print2");
  for (const auto& relay : model.relays()) {
    EXPECT_EQ(relay.name, "");
    EXPECT_FALSE(relay.checking);
    // Three states: nullopt means not checked yet, which is different from a check that found the
    // relay unreachable.
    EXPECT_EQ(relay.reachable, std::nullopt);
    EXPECT_EQ(relay.detail, "Noch nicht geprüft");
  }
  EXPECT_FALSE(model.busy());
  EXPECT_FALSE(model.initialized());
  EXPECT_FALSE(model.hasEngine());
  EXPECT_EQ(model.error(), std::nullopt);
  EXPECT_EQ(model.invitation(), std::nullopt);
  EXPECT_TRUE(model.connections().empty());
  EXPECT_TRUE(model.listeners().empty());
  EXPECT_FALSE(model.serviceAvailable());
  EXPECT_FALSE(model.connectionReady());
}

TEST_P(ModelSettings, EveryAssignmentIsStoredAtOnce) {
  ModelHarness harness(GetParam());
  auto& model = harness.make();
  std::vector<std::string> writes;
  // The store's observer and the model's signal are recorded separately, because an equal
  // assignment must reach the first and not the second.
  harness.settings->observe([&](const std::string& key) { writes.push_back(key); });
  std::vector<Field> heard;
  auto watch = model.changed.connect([&](Field field) { heard.push_back(field); });

  model.setHiddenPrinterIDs({"b", "a"});
  // The file is read right after the setter with no turn of the main loop between, so the write
  // must be finished when the setter returns. The set sorts its members: {"b", "a"} is stored as
  // ["a","b"].
  EXPECT_EQ(stored(harness)["hiddenPrinterIDs"], nlohmann::json({"a", "b"}));
  model.setListedPrinterIDs(Ids{"c"});
  EXPECT_EQ(stored(harness)["listedPrinterIDs"], nlohmann::json({"c"}));
  model.setLocalPrinterNames({{"c", "Küche"}});
  // The nested braces form a pair that starts with a string, which nlohmann::json turns into an
  // object; the single braces above give an array.
  EXPECT_EQ(stored(harness)["localPrinterNames"], nlohmann::json({{"c", "Küche"}}));
  model.setListedPrinterIDs(Ids{});
  EXPECT_EQ(stored(harness)["listedPrinterIDs"], nlohmann::json::array());
  // Four changes in order of assignment. listedPrinterIDs appears twice because going from {"c"}
  // to the empty set is a change too.
  EXPECT_EQ(heard, (std::vector<Field>{Field::hiddenPrinterIDs, Field::listedPrinterIDs,
                                       Field::localPrinterNames, Field::listedPrinterIDs}));

  // An absent list removes the key; the other keys stay.
  model.setListedPrinterIDs(std::nullopt);
  auto json = stored(harness);
  EXPECT_FALSE(json.contains("listedPrinterIDs"));
  EXPECT_TRUE(json.contains("hiddenPrinterIDs"));
  EXPECT_EQ(model.listedPrinterIDs(), std::nullopt);

  // Equal assignments are stored again but signal nothing.
  heard.clear();
  writes.clear();
  int hiddenSignals = 0;
  auto hiddenWatch = model.hiddenPrinterIDsChanged.connect([&] { ++hiddenSignals; });
  model.setHiddenPrinterIDs({"a", "b"});
  model.setListedPrinterIDs(std::nullopt);
  model.setLocalPrinterNames({{"c", "Küche"}});
  // Removing listedPrinterIDs is reported as a write although the key was already gone.
  EXPECT_EQ(writes, (std::vector<std::string>{"hiddenPrinterIDs", "listedPrinterIDs",
                                              "localPrinterNames"}));
  EXPECT_TRUE(heard.empty());
  EXPECT_EQ(hiddenSignals, 0);

  // A second model reads what the first stored.
  SettingsStore again(harness.settingsFile);
  // The copied options differ only in the store. It is a new one on the same file, so the second
  // model can get these values only from disk; it is declared before the model that points to it
  // and so outlives it.
  auto options = harness.options;
  options.settings = &again;
  auto second = ApplicationModel::create(options);
  EXPECT_EQ(second->hiddenPrinterIDs(), (Ids{"a", "b"}));
  EXPECT_EQ(second->listedPrinterIDs(), std::nullopt);
  EXPECT_EQ(second->localPrinterNames(), (Names{{"c", "Küche"}}));
}

TEST_P(ModelSettings, ViewsClearErrorAndInvitationWithOneSignalEach) {
  ModelHarness harness(GetParam());
  auto& model = harness.make();
  int errors = 0, invitations = 0;
  auto a = model.errorChanged.connect([&] { ++errors; });
  auto b = model.invitationChanged.connect([&] { ++invitations; });
  model.setError("x");
  model.setError("x");
  model.setError(std::nullopt);
  model.setInvitation(std::nullopt);
  // Setting "x" signals, the same "x" again does not, and clearing it does: two signals. The
  // invitation was empty already, so clearing it gives none.
  EXPECT_EQ(errors, 2);
  EXPECT_EQ(invitations, 0);
  // A subscription that goes disconnects its slot.
  a.reset();
  model.setError("y");
  EXPECT_EQ(errors, 2);
  // Nothing of this reaches the settings file.
  EXPECT_FALSE(std::filesystem::exists(harness.settingsFile));
}

// A failed settings write, by any writer on any thread, reaches error() naming
// the file: each failure once, and again after a write that succeeded.
TEST_P(ModelSettings, AFailedWriteIsShownOnce) {
  using namespace std::chrono_literals;
  ModelHarness harness(GetParam());
  auto folder = harness.settingsFile.parent_path();
  auto block = [&] {
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder.parent_path());
    std::ofstream(folder) << "a file where the folder should be";
  };
  // A regular file now stands where the folder belongs, so opening anything beneath it fails with
  // ENOTDIR, the "Not a directory" in the expected text.
  block();
  auto& model = harness.make();
  const std::string failed = "Die Einstellungen konnten nicht in „" +
                             harness.settingsFile.string() +
                             "“ gespeichert werden (Not a directory).";
  model.setHiddenPrinterIDs({"a"});
  // The error may arrive only through the main loop, so the driver runs until it is there.
  ASSERT_TRUE(harness.driver->runUntil([&] { return model.error().has_value(); }));
  EXPECT_EQ(model.error(), failed);
  // The model keeps the new value even though it could not be stored.
  EXPECT_EQ(model.hiddenPrinterIDs(), (Ids{"a"}));

  // The alert closed, the same failure of another writer is not shown again.
  model.setError(std::nullopt);
  std::thread([&] { harness.settings->setString("printer-configuration-x", "y"); }).join();
  // The writer thread has been joined, so its attempt is over; this gives the main loop time to
  // deliver an error if one were coming.
  harness.driver->runFor(100ms);
  EXPECT_EQ(model.error(), std::nullopt);

  // A write that succeeds brings the held changes along.
  std::filesystem::remove(folder);
  // Neither the blocking file nor a folder exists now, so this write has to create the folder as
  // well.
  model.setListedPrinterIDs(Ids{"b"});
  harness.driver->runFor(100ms);
  EXPECT_EQ(model.error(), std::nullopt);
  // One successful write stores three values: "a" and "y" from the two failed attempts and the new
  // "b". Comparing parsed JSON leaves key order out of it.
  EXPECT_EQ(stored(harness), nlohmann::json::parse(R"({"hiddenPrinterIDs": ["a"],
      "printer-configuration-x": "y", "listedPrinterIDs": ["b"]})"));

  // A later failure is shown again.
  block();
  // The text is the same as the first time; it is shown again only because a write succeeded in
  // between.
  model.setLocalPrinterNames({{"a", "Büro"}});
  ASSERT_TRUE(harness.driver->runUntil([&] { return model.error().has_value(); }));
  EXPECT_EQ(model.error(), failed);
}

// Runs each test once per main loop kind. The returned names become part of the test names, so
// they must be unique and valid for GoogleTest.
INSTANTIATE_TEST_SUITE_P(Main, ModelSettings,
                         ::testing::Values(MainKind::ioContext, MainKind::pumped),
                         [](const auto& info) { return mainKindName(info.param); });

}  // namespace
}  // namespace kv::test
