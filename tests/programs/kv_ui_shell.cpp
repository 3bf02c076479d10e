// kv-ui-shell: the interface over a station's model, started as the program's
// interactive path does (standard settings and folders from the environment,
// no relays), for the tests that drive it in an X session as a desktop would.
#include <unistd.h>

#include <cstdio>

#include "app/ApplicationModel.h"
#include "app/DirectUpdater.h"
#include "base/SettingsStore.h"
#include "ui/InterfaceEntry.h"
#include "ui/QtMainExecutor.h"

int main() {
  kv::ui::QtMainExecutor main;
  kv::DirectUpdater::useMainExecutor(main.executor());
  auto& settings = kv::SettingsStore::standard();
  bool firstLaunch = !settings.boolean("hasOpenedConfiguration").value_or(false);
  kv::ApplicationModel::Options options;
  options.home = main.executor();
  options.relayEndpoints = std::vector<kv::RelayEndpoint>{};
  auto model = kv::ApplicationModel::create(options);
  model->launch(model->start());
  int status = kv::ui::runInterface({.model = model, .executor = main, .firstLaunch = firstLaunch});
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(status);
}
