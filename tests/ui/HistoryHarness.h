// A station for the history's tests: job files and a connection list written
// into a private storage root and vault, then a real model (on the Qt main
// executor) whose real engine loads them at start. By default the engine's
// passes are stood in by nothing, so jobs change only when a test changes
// them; its relays do not answer (a closed loopback port) and the printer list
// finds no scheduler (a socket path that does not exist): nothing leaves the
// machine. With livePasses it is a whole station on the real clock (the
// relays and scheduler the test names).
//
//   HistoryHarness station;
//   station.connections.push_back(historyConnection(StationRole::host, "Büro", false));
//   station.writeJob(job);
//   station.start();                      // the model's start, engine included
//   ui::HistoryWindow window(*station.model);
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "InterfaceHarness.h"
#include "app/ApplicationModel.h"
#include "base/Json.h"
#include "base/SettingsStore.h"
#include "base/Uuid.h"
#include "engine/EngineTestSupport.h"
#include "fixtures/TempFolder.h"
#include "records/ConnectionVault.h"
#include "records/TransferCrypto.h"
#include "records/VaultTestSupport.h"
#include "ui/QtMainExecutor.h"

namespace kv::test {

// The engine tests' connection (its relay does not answer), active or removed.
inline PrinterConnection historyConnection(StationRole role, std::string name, bool revoked) {
  PrinterConnection connection = makeConnection(role, std::move(name));
  connection.revoked = revoked;
  return connection;
}

// A job as the engine stores it, reported on a minute after its creation.
inline StoredPrintJob historyJob(const std::string& room, std::string title, JobPhase phase,
                                 double createdAt) {
  StoredPrintJob job = makeJob(room, phase, createdAt);
  job.title = std::move(title);
  job.report.updatedAt = createdAt + 60;
  return job;
}

struct HistoryHarnessOptions {
  // Its own HOME, data folder, in-memory vault and settings file; false: the
  // process's (a station's home given by the environment).
  bool privateHome = true;
  // The scheduler's socket; none: one that does not exist (privateHome only).
  std::string cupsServer;
  // The engine's real passes on the system clock; false: no passes, and the
  // manual clock for the model and the engine.
  bool livePasses = false;
  std::vector<RelayEndpoint> relays{{"print1", silentRelay}};
  // Long by default: one pass of each loop at start; tests tick and reload
  // themselves.
  std::chrono::steady_clock::duration loopPause = std::chrono::hours(1);
};

struct HistoryHarness {
  using Options = HistoryHarnessOptions;

  explicit HistoryHarness(Options options = {},
                          double now = 1'717'416'300.0)  // 2024-06-03 12:05 UTC
      : folder("kv-history"), clock(now), options_(std::move(options)) {
    if (options_.privateHome) {
      for (const char* name : {"data", "config"})
        std::filesystem::create_directories(folder / name);
      environment.set("HOME", folder.path().string());
      environment.set("XDG_DATA_HOME", (folder / "data").string());
      environment.set("CUPS_SERVER", options_.cupsServer.empty()
                                         ? (folder / "no-scheduler.sock").string()
                                         : options_.cupsServer);
      vault = std::make_shared<MemorySecretStore>();
      ConnectionVault::useStore(vault);
      settings = std::make_unique<SettingsStore>(folder / "config/Kestrovane/settings.json");
    }
    executor.attach();
  }
  ~HistoryHarness() {
    if (model) {
      // The printer list's refreshes run on workers and post their ends here:
      // they must arrive while the model lives, or Qt would destroy them
      // unrun, after the model, at its own end.
      InterfaceHarness::runUntil(
          [&] { return !model->printers().isLoading() && !model->printers().statusLoading(); },
          std::chrono::seconds(10));
      QCoreApplication::processEvents();
    }
    model.reset();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    executor.detach();
    if (options_.privateHome) ConnectionVault::useStore(nullptr);
  }

  std::filesystem::path root() const { return folder / "data/Kestrovane"; }

  // A job file as an earlier run left it.
  void writeJob(const StoredPrintJob& job) const {
    std::filesystem::create_directories(root() / "jobs");
    std::ofstream(root() / "jobs" / (job.id + ".json")) << dumpJson(job.toJson());
  }

  // Stores the connections (privateHome), makes the model and runs its start.
  ApplicationModel& start() {
    ApplicationModel::Options options;
    options.home = executor.executor();
    if (options_.privateHome) {
      ConnectionVault::write(connections, ConnectionVault::stationsAccount);
      options.settings = settings.get();
      options.engine.settings = settings.get();
    }
    options.relayEndpoints = options_.relays;
    options.loopPause = options_.loopPause;
    options.engine.direct.stunServer.clear();
    if (!options_.livePasses) {
      options.clock = clock.clock();
      options.engine.clock = clock.clock();
      options.engine.direct.clock = clock.clock();
      auto hooks = std::make_shared<EngineHooks>();
      hooks->passStandIn = [](PrinterConnection, bool) -> asio::awaitable<void> { co_return; };
      options.engine.hooks = hooks;
    }
    model = ApplicationModel::create(options);
    await(model->start());
    EXPECT_TRUE(model->hasEngine()) << model->error().value_or("");
    return *model;
  }

  // Runs an operation of the model or engine on the main executor to its end.
  template <class Awaitable>
  void await(Awaitable operation) {
    bool finished = false;
    model->launch(std::move(operation), [&] { finished = true; });
    ASSERT_TRUE(InterfaceHarness::runUntil([&] { return finished; }, std::chrono::seconds(30)));
  }

  // Changes a job's phase in the engine and lets the model copy it, as the
  // main loop does after a pass.
  void changePhase(const std::string& id, JobPhase phase, ReportFields fields = {}) {
    await(model->engine()->changePhase(id, phase, std::move(fields)));
    await(model->reload());
  }

  TempFolder folder;
  ScopedEnvironment environment;
  ManualClock clock;
  std::shared_ptr<MemorySecretStore> vault;
  std::unique_ptr<SettingsStore> settings;
  std::vector<PrinterConnection> connections;
  // Left allocated after the test: a worker that finished an offload for the
  // model (a relay check, an engine task) may still post to it a moment
  // later; once detached it drops that.
  ui::QtMainExecutor& executor = *new ui::QtMainExecutor;
  std::shared_ptr<ApplicationModel> model;

 private:
  Options options_;
};

}  // namespace kv::test
