/*
 * Wraps one updater back-end and republishes its can-check state and automatic-check flag as
 * signals. The back-end's can-check reports are posted to the main executor before they touch any
 * member, while the flag is read and written directly. The shared instance fixes its executor on
 * first use, so useMainExecutor has to run before shared().
 */
#include "app/DirectUpdater.h"

#include <mutex>
#include <optional>

#include "app/MainLoop.h"
#include "base/SettingsStore.h"

namespace kv {

namespace {

std::mutex sharedMutex;
std::optional<asio::any_io_executor> sharedExecutor;

asio::any_io_executor sharedMain() {
  std::lock_guard lock(sharedMutex);
  if (!sharedExecutor) sharedExecutor = MainLoop::shared().executor();
  return *sharedExecutor;
}

}  // namespace

void DirectUpdater::useMainExecutor(asio::any_io_executor main) {
  std::lock_guard lock(sharedMutex);
  // The first executor stays: a second call, or one made after sharedMain() fell back to the
  // MainLoop, changes nothing.
  if (!sharedExecutor) sharedExecutor = std::move(main);
}

DirectUpdater& DirectUpdater::shared() {
  // Never destroyed: it lives as long as the process.
  static DirectUpdater* updater = new DirectUpdater(
      std::make_unique<PackageManagedUpdater>(SettingsStore::standard()), sharedMain());
  return *updater;
}

DirectUpdater::DirectUpdater(std::unique_ptr<SoftwareUpdater> updater, asio::any_io_executor main)
    : updater_(std::move(updater)), alive_(std::make_shared<Alive>(Alive{this})) {
  automatic_ = updater_->automaticallyChecksForUpdates();
  // The posted handler holds only a weak pointer, so a value that arrives after destruction is
  // dropped.
  updater_->observeCanCheck([weak = std::weak_ptr<Alive>(alive_), main](bool value) {
    asio::post(main, [weak, value] {
      auto alive = weak.lock();
      if (!alive) return;
      DirectUpdater& self = *alive->owner;
      if (self.canCheck_ == value) return;
      self.canCheck_ = value;
      self.canCheckForUpdatesChanged.emit();
    });
  });
}

DirectUpdater::~DirectUpdater() = default;

void DirectUpdater::setAutomaticallyChecksForUpdates(bool on) {
  if (automatic_ == on) return;
  automatic_ = on;
  updater_->setAutomaticallyChecksForUpdates(on);
  automaticallyChecksForUpdatesChanged.emit();
}

void DirectUpdater::start() {
  if (started_) return;
  started_ = true;
  updater_->startUpdater();
  // Starting may have changed the flag, so it is read again; observers hear of it only if it
  // differs.
  setAutomaticallyChecksForUpdates(updater_->automaticallyChecksForUpdates());
}

void DirectUpdater::checkForUpdates() {
  updater_->checkForUpdates();
}

}  // namespace kv
