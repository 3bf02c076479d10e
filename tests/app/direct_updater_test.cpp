// The update wrapper: started once, its flag written back only when it
// changes, the can-check state delivered on the main executor, and the
// package-managed back-end's flag kept in the settings across restarts.
#include <gtest/gtest.h>

#include "app/DirectUpdater.h"
#include "app/MainDriver.h"
#include "base/SettingsStore.h"
#include "fixtures/TempFolder.h"

namespace kv::test {
namespace {

// Counts what the wrapper asks of the framework.
class RecordingUpdater : public SoftwareUpdater {
 public:
  struct Log {
    int starts = 0, checks = 0, flagWrites = 0;
    bool flag = false;
    std::function<void(bool)> canCheck;
  };
  explicit RecordingUpdater(std::shared_ptr<Log> log) : log_(std::move(log)) {}
  void startUpdater() override { ++log_->starts; }
  void checkForUpdates() override { ++log_->checks; }
  bool automaticallyChecksForUpdates() const override { return log_->flag; }
  void setAutomaticallyChecksForUpdates(bool on) override {
    ++log_->flagWrites;
    log_->flag = on;
  }
  void observeCanCheck(std::function<void(bool)> observer) override {
    log_->canCheck = observer;
    observer(false);
  }

 private:
  std::shared_ptr<Log> log_;
};

TEST(DirectUpdater, StartsOnceAndWritesTheFlagOnlyWhenItChanges) {
  auto driver = makeMainDriver(MainKind::pumped);
  auto log = std::make_shared<RecordingUpdater::Log>();
  log->flag = true;
  DirectUpdater updater(std::make_unique<RecordingUpdater>(log), driver->executor());
  EXPECT_TRUE(updater.automaticallyChecksForUpdates());
  EXPECT_FALSE(updater.started());

  updater.start();
  updater.start();  // a second launch callback
  EXPECT_EQ(log->starts, 1);
  EXPECT_TRUE(updater.started());
  EXPECT_EQ(log->flagWrites, 0);  // the flag already matched

  int flagSignals = 0;
  auto watch = updater.automaticallyChecksForUpdatesChanged.connect([&] { ++flagSignals; });
  updater.setAutomaticallyChecksForUpdates(false);
  updater.setAutomaticallyChecksForUpdates(false);
  EXPECT_EQ(log->flagWrites, 1);
  EXPECT_EQ(flagSignals, 1);
  EXPECT_FALSE(log->flag);

  updater.checkForUpdates();
  EXPECT_EQ(log->checks, 1);
}

TEST(DirectUpdater, CanCheckArrivesOnTheMainExecutor) {
  auto driver = makeMainDriver(MainKind::pumped);
  auto log = std::make_shared<RecordingUpdater::Log>();
  auto updater =
      std::make_unique<DirectUpdater>(std::make_unique<RecordingUpdater>(log), driver->executor());
  int signals = 0;
  auto watch = updater->canCheckForUpdatesChanged.connect([&] { ++signals; });
  // A value reported from another thread shows only once the main loop ran.
  std::thread([&] { log->canCheck(true); }).join();
  EXPECT_FALSE(updater->canCheckForUpdates());
  ASSERT_TRUE(driver->runUntil([&] { return updater->canCheckForUpdates(); }));
  EXPECT_EQ(signals, 1);
  // A value delivered after the wrapper is gone is dropped.
  log->canCheck(false);
  updater.reset();
  driver->runFor(std::chrono::milliseconds(20));
}

TEST(DirectUpdater, PackageManagedBackEndCannotCheckAndKeepsItsFlag) {
  TempFolder folder("kv-updater");
  auto file = folder / "settings.json";
  auto driver = makeMainDriver(MainKind::ioContext);
  {
    SettingsStore settings(file);
    DirectUpdater updater(std::make_unique<PackageManagedUpdater>(settings), driver->executor());
    EXPECT_FALSE(updater.automaticallyChecksForUpdates());
    updater.start();
    driver->runFor(std::chrono::milliseconds(20));
    EXPECT_FALSE(updater.canCheckForUpdates());
    // An equal flag writes nothing.
    EXPECT_FALSE(std::filesystem::exists(file));
    updater.setAutomaticallyChecksForUpdates(true);
    EXPECT_EQ(settings.boolean("updaterAutomaticChecks"), true);
  }
  // A restart reads it back.
  SettingsStore settings(file);
  DirectUpdater updater(std::make_unique<PackageManagedUpdater>(settings), driver->executor());
  EXPECT_TRUE(updater.automaticallyChecksForUpdates());
  updater.start();
  EXPECT_EQ(readFile(file).find("false"), std::string::npos);
}

}  // namespace
}  // namespace kv::test
