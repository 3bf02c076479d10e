// The model's start sequence with a private cupsd and the tests' in-memory
// vault: the engine made from the vault's list, or the vault's failure shown
// while the printer list, both loops and the relay check still come; the
// spool folder cleaned; a second start that does nothing; the engine working
// with the model's own settings.
#include <gtest/gtest.h>

#include <fstream>

#include "app/ModelCupsTest.h"
#include "app/ModelTestSupport.h"
#include "base/Json.h"
#include "base/Uuid.h"
#include "engine/PrintEngineTestAccess.h"
#include "records/ConnectionVault.h"
#include "records/VaultTestSupport.h"

namespace kv::test {
namespace {

class ModelStart : public ModelCupsTest {};

TEST_P(ModelStart, WithoutStoredConnectionsTheEngineStartsEmpty) {
  ModelHarness harness(GetParam());
  harness.useAsHome();
  harness.options.loopPause = std::chrono::milliseconds(50);
  // Spool files of an interrupted request go; anything else stays.
  auto incoming = harness.storageRoot() / "incoming";
  std::filesystem::create_directories(incoming);
  for (const char* name : {"a.spool", "b.tmp", "c.txt", "d.SPOOL", "e.spool.keep"})
    std::ofstream(incoming / name) << "x";
  auto& model = harness.make();
  std::vector<ApplicationModel::Field> heard;
  auto watch = model.changed.connect([&](auto field) { heard.push_back(field); });

  harness.driver->await(model.start());
  EXPECT_TRUE(model.initialized());
  EXPECT_TRUE(model.hasEngine());
  EXPECT_EQ(model.error(), std::nullopt);
  EXPECT_TRUE(model.connections().empty());
  EXPECT_EQ(namesIn(incoming), (std::set<std::string>{"c.txt", "d.SPOOL", "e.spool.keep"}));
  EXPECT_TRUE(model.printers().refreshedAt());
  EXPECT_EQ(model.listedPrinterIDs(), (std::set<std::string>{"Office"}));
  EXPECT_TRUE(model.polling());
  EXPECT_TRUE(model.statusPolling());
  EXPECT_GT(model.lastRelayCheck(), 0);
  EXPECT_EQ(model.relays()[0].reachable, false);
  // The first reload copied the engine's (empty) state and signalled it (the
  // main loop's first pass may have reloaded once more meanwhile).
  EXPECT_GE(std::count(heard.begin(), heard.end(), ApplicationModel::Field::connections), 1);
  EXPECT_EQ(std::count(heard.begin(), heard.end(), ApplicationModel::Field::engine), 1);

  // A second start does nothing.
  int initialized = 0;
  auto watchInitialized = model.initializedChanged.connect([&] { ++initialized; });
  auto engine = model.engine();
  harness.driver->await(model.start());
  EXPECT_EQ(initialized, 0);
  EXPECT_EQ(model.engine(), engine);
}

TEST_P(ModelStart, AVaultFailureIsShownAndTheRestStillRuns) {
  struct Case {
    const char* name;
    std::function<void(MemorySecretStore&)> prepare;
    std::string error;
  };
  const Case cases[] = {
      {"undecodable item",
       [](MemorySecretStore& s) {
         s.items[{std::string(ConnectionVault::service), "stations"}] = toBytes("[{\"id\":1}]");
       },
       "JSON member [0].id: wrong type"},
      {"keychain status", [](MemorySecretStore& s) { s.copyStatus = -25308; },
       "Schlüsselbund konnte nicht gelesen werden (-25308)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store->items.clear();
    store->copyStatus.reset();
    store->copies = 0;
    c.prepare(*store);
    ModelHarness harness(GetParam());
    harness.useAsHome();
    harness.options.loopPause = std::chrono::milliseconds(50);
    auto& model = harness.make();
    // Two starts at once: the second does nothing, even while the first waits.
    auto first = harness.driver->start(model.start());
    auto second = harness.driver->start(model.start());
    ASSERT_TRUE(harness.driver->runUntil([&] { return first->finished && second->finished; }));
    EXPECT_EQ(model.error(), c.error);
    EXPECT_FALSE(model.hasEngine());
    EXPECT_TRUE(model.printers().refreshedAt());
    EXPECT_EQ(model.listedPrinterIDs(), (std::set<std::string>{"Office"}));
    EXPECT_TRUE(model.polling());
    EXPECT_TRUE(model.statusPolling());
    EXPECT_GT(model.lastRelayCheck(), 0);
    EXPECT_EQ(store->copies, 1);  // one start read the vault
    // The loops run without an engine: status refreshes keep coming.
    auto statusAt = model.printers().statusRefreshedAt();
    ASSERT_TRUE(
        harness.driver->runUntil([&] { return model.printers().statusRefreshedAt() != statusAt; },
                                 std::chrono::seconds(10)));
    // Reload without an engine changes nothing.
    harness.driver->await(model.reload());
    EXPECT_TRUE(model.connections().empty());
    EXPECT_FALSE(model.hasEngine());
  }
}

// The engine works with the model's settings, not the process's default file:
// the history retention and the sender name come from the file the model was
// given.
TEST_P(ModelStart, TheEngineUsesTheModelsOwnSettings) {
  ModelHarness harness(GetParam());
  harness.useAsHome();
  harness.options.loopPause = std::chrono::milliseconds(50);
  harness.settingsFile = harness.folder / "elsewhere/settings.json";
  harness.writeSettings(R"({"historyRetentionDays": 1, "senderDisplayName": "Empfang Vorne"})");

  // Two finished jobs: one older than a day (only a one-day retention removes
  // it), one from this morning.
  double now = Clock().now();
  auto finished = [&](double age) {
    StoredPrintJob job;
    job.id = Uuid::random().lower();
    job.room = Uuid::random().lower();
    job.localNumber = 1;
    job.title = "Dokument";
    job.report.phase = JobPhase::completed;
    job.report.updatedAt = now - age;
    job.createdAt = now - age;
    job.payloadVersion = 2;
    auto folder = harness.storageRoot() / "jobs";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / (job.id + ".json")) << dumpJson(job.toJson());
    return job.id;
  };
  auto old = finished(3 * 86400.0);
  auto recent = finished(6 * 3600.0);

  auto& model = harness.make();
  harness.driver->await(model.start());
  ASSERT_TRUE(model.hasEngine());
  auto has = [&](const std::string& id) {
    return std::any_of(model.jobs().begin(), model.jobs().end(),
                       [&](const auto& job) { return job.id == id; });
  };
  EXPECT_TRUE(harness.driver->runUntil([&] { return !has(old); }, std::chrono::seconds(10)))
      << "a tick of the main loop purges by the model's retention";
  EXPECT_TRUE(has(recent));

  EXPECT_EQ(PrintEngineTestAccess::currentSender(*model.engine()).name, "Empfang Vorne");
}

// A settings file that exists but cannot be read (here a folder in its place)
// is said at start, naming it, and is left as it is: the station runs on
// defaults and the engine still starts. The main loop writes what waits once
// the file can be written, and says nothing more meanwhile.
TEST_P(ModelStart, AnUnreadableSettingsFileIsShownAndLeftAlone) {
  ModelHarness harness(GetParam());
  harness.useAsHome();
  harness.options.loopPause = std::chrono::milliseconds(50);
  std::filesystem::create_directories(harness.settingsFile);
  std::ofstream(harness.settingsFile / "kept") << "x";
  auto& model = harness.make();
  harness.driver->await(model.start());
  EXPECT_TRUE(model.hasEngine());
  EXPECT_EQ(model.error(), "Die Einstellungsdatei „" + harness.settingsFile.string() +
                               "“ kann nicht gelesen werden (Is a directory). Sie wird nicht "
                               "überschrieben; bis sie lesbar ist, gelten die Standardwerte, und "
                               "Änderungen werden gespeichert, sobald sie lesbar ist.");
  // Seeded in memory, not written.
  EXPECT_EQ(model.listedPrinterIDs(), (std::set<std::string>{"Office"}));
  EXPECT_EQ(readFile(harness.settingsFile / "kept"), "x");

  int errors = 0;
  auto counting = model.errorChanged.connect([&] { ++errors; });
  harness.driver->runFor(std::chrono::milliseconds(300));  // retries that fail
  EXPECT_EQ(errors, 0);
  EXPECT_EQ(readFile(harness.settingsFile / "kept"), "x");
  std::filesystem::remove_all(harness.settingsFile);
  EXPECT_TRUE(harness.driver->runUntil(
      [&] { return std::filesystem::is_regular_file(harness.settingsFile); },
      std::chrono::seconds(10)));
  EXPECT_EQ(nlohmann::json::parse(readFile(harness.settingsFile)),
            nlohmann::json::parse(R"({"listedPrinterIDs": ["Office"]})"));
  EXPECT_FALSE(harness.settings->problem());
  EXPECT_EQ(errors, 0);
}

INSTANTIATE_TEST_SUITE_P(Main, ModelStart, ::testing::Values(MainKind::ioContext, MainKind::pumped),
                         [](const auto& info) { return mainKindName(info.param); });

}  // namespace
}  // namespace kv::test
