// kv-ui-shell: the interface over a station's model, started as the program's
// interactive path does (one instance per user, standard settings and folders
// from the environment, no relays), for the tests that drive it in an X
// session as a desktop would. A second start hands over to the first, which
// opens its configuration window.
#include <unistd.h>

#include <cstdio>

#include "app/AppText.h"
#include "app/ApplicationModel.h"
#include "app/ConfigurationOpener.h"
#include "app/DirectUpdater.h"
#include "app/SingleInstance.h"
#include "base/SettingsStore.h"
#include "ui/InterfaceEntry.h"
#include "ui/QtMainExecutor.h"

int main() {
  kv::SingleInstance instance;
  if (instance.otherRunning()) {
    instance.activateOther();
    std::fputs(kv::AppText::alreadyRunning, stdout);
    std::fflush(stdout);
    _exit(0);
  }
  kv::ui::QtMainExecutor main;
  instance.listen(main.executor(), [] {
    if (auto& open = kv::ConfigurationOpener::open()) open();
  });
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
