// The application-update framework as the program uses it: start the updater,
// a check the user asked for, the automatic-check flag, and the can-check
// state. On Linux the station is a Debian package and the package manager
// updates it, so the one back-end here cannot check: it reports false and
// keeps the flag in the setting "updaterAutomaticChecks" (default false).
#pragma once

#include <functional>

namespace kv {

class SettingsStore;

class SoftwareUpdater {
 public:
  virtual ~SoftwareUpdater() = default;
  virtual void startUpdater() = 0;
  // A check the user asked for.
  virtual void checkForUpdates() = 0;
  virtual bool automaticallyChecksForUpdates() const = 0;
  virtual void setAutomaticallyChecksForUpdates(bool on) = 0;
  // Reports the can-check state: the present value, then every change. May
  // call from any thread.
  virtual void observeCanCheck(std::function<void(bool)> observer) = 0;
};

class PackageManagedUpdater : public SoftwareUpdater {
 public:
  static constexpr const char* automaticChecksKey = "updaterAutomaticChecks";

  explicit PackageManagedUpdater(SettingsStore& settings) : settings_(settings) {}

  void startUpdater() override {}
  void checkForUpdates() override {}
  bool automaticallyChecksForUpdates() const override;
  void setAutomaticallyChecksForUpdates(bool on) override;
  void observeCanCheck(std::function<void(bool)> observer) override { observer(false); }

 private:
  SettingsStore& settings_;
};

}  // namespace kv
