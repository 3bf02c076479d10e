#include "app/KestrovaneApp.h"

#include <cstdio>
#include <cstdlib>

#include "app/AppText.h"
#include "app/ConfigurationOpener.h"
#include "app/DirectUpdater.h"
#include "app/PrinterListing.h"
#include "app/ProcessEnd.h"
#include "base/ProcessArguments.h"
#include "base/SettingsStore.h"
#include "records/ConnectionVault.h"

namespace kv {

KestrovaneApp KestrovaneApp::init(asio::any_io_executor main, Options options) {
  KestrovaneApp app;
  ConnectionVault::provisionIfRequested();
  for (const auto& mode : options.diagnosticModes) mode();
  PrinterListing::runIfRequested();

  // The station takes no arguments of its own. Usage needs no home folder.
  auto arguments = processArguments();
  if (arguments.size() > 1) {
    bool help = arguments.size() == 2 && (arguments[1] == "--help" || arguments[1] == "-h");
    if (!help) {
      std::fputs(options.usage.c_str(), stderr);
      endProcess(2);
    }
    // Asked for, the usage must reach its reader (a full disk, a closed pipe).
    if (writeThrough(stdout, options.usage)) endProcess(0);
    reportUnwritten(stderr, AppText::usageNotWritten);
    endProcess(1);
  }

  // Without the user's folders there is no settings file, storage root or
  // lock: the start ends with the reason.
  try {
    SettingsStore& settings =
        options.model.settings ? *options.model.settings : SettingsStore::standard();
    app.firstLaunch_ = !settings.boolean(hasOpenedConfigurationKey).value_or(false);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "%s%s\n", AppText::cannotStart, failure.what());
    endProcess(1);
  }

  app.instance_ = std::make_shared<SingleInstance>();
  if (const auto& failure = app.instance_->failure()) {
    std::fprintf(stderr, "%s%s\n", AppText::cannotStart, failure->c_str());
    endProcess(1);
  }
  if (app.instance_->otherRunning()) {
    app.instance_->activateOther();
    std::fputs(AppText::alreadyRunning, stdout);
    endProcess(0);
  }
  app.instance_->listen(main, [] { applicationShouldHandleReopen(); });

  DirectUpdater::useMainExecutor(main);
  options.model.home = main;
  // The deployment may name another STUN server, or none (tests: no packet
  // leaves the machine).
  if (const char* stun = std::getenv(stunServerVariable))
    options.model.engine.direct.stunServer = stun;
  app.model_ = ApplicationModel::create(std::move(options.model));
  auto model = app.model_;
  model->launch(model->start());
  return app;
}

void KestrovaneApp::applicationDidFinishLaunching() {
  DirectUpdater::shared().start();
}

bool KestrovaneApp::applicationShouldHandleReopen() {
  if (auto& open = ConfigurationOpener::open()) open();
  return true;
}

}  // namespace kv
