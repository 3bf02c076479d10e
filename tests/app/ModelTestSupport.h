// Common set-up of model tests: a model on a test-driven main executor with
// its own settings file and the relays the test names.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/ApplicationModel.h"
#include "app/MainDriver.h"
#include "base/SettingsStore.h"
#include "fixtures/TempFolder.h"

namespace kv::test {

inline std::vector<RelayEndpoint> relayEndpoints(std::string print1 = {}, std::string print2 = {}) {
  return {{"print1", std::move(print1)}, {"print2", std::move(print2)}};
}

struct ModelHarness {
  explicit ModelHarness(MainKind kind, Clock clock = Clock(),
                        std::vector<RelayEndpoint> relays = relayEndpoints())
      : folder("kv-model"),
        settingsFile(folder / "config/Kestrovane/settings.json"),
        driver(makeMainDriver(kind)) {
    options.home = driver->executor();
    options.clock = std::move(clock);
    options.relayEndpoints = std::move(relays);
    // No traffic leaves the machine: no STUN server.
    options.engine.direct.stunServer.clear();
  }
  ~ModelHarness() {
    model.reset();
    driver.reset();
  }

  // Makes the harness's folder this process's HOME with its XDG folders (the
  // storage root, the vault file and the runtime folder live there).
  void useAsHome() {
    for (const char* name : {"data", "config", "runtime"})
      std::filesystem::create_directories(folder / name);
    environment.set("HOME", folder.path().string());
    environment.set("XDG_DATA_HOME", (folder / "data").string());
    environment.set("XDG_CONFIG_HOME", (folder / "config").string());
    environment.set("XDG_RUNTIME_DIR", (folder / "runtime").string());
  }
  std::filesystem::path storageRoot() const { return folder / "data/Kestrovane"; }

  // Writes the settings file as it would be found at start (before make()).
  void writeSettings(const std::string& text) {
    std::filesystem::create_directories(settingsFile.parent_path());
    std::ofstream(settingsFile) << text;
  }
  // Opens the settings (once) and makes the model from options.
  ApplicationModel& make() {
    if (!settings) settings = std::make_unique<SettingsStore>(settingsFile);
    options.settings = settings.get();
    model = ApplicationModel::create(options);
    return *model;
  }

  TempFolder folder;
  ScopedEnvironment environment;
  std::filesystem::path settingsFile;
  std::unique_ptr<MainDriver> driver;
  std::unique_ptr<SettingsStore> settings;
  ApplicationModel::Options options;
  std::shared_ptr<ApplicationModel> model;
};

}  // namespace kv::test
