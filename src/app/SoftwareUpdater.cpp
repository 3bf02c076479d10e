/*
 * Keeps the automatic-check flag in the settings store; a key without a boolean value reads as
 * false.
 */
#include "app/SoftwareUpdater.h"

#include "base/SettingsStore.h"

namespace kv {

bool PackageManagedUpdater::automaticallyChecksForUpdates() const {
  return settings_.boolean(automaticChecksKey).value_or(false);
}

void PackageManagedUpdater::setAutomaticallyChecksForUpdates(bool on) {
  settings_.setBool(automaticChecksKey, on);
}

}  // namespace kv
