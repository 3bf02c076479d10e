// The base of the in-process engine tests: a private storage root, settings
// file and in-memory vault (the device key and "stations" never touch the
// user's), a manual wall clock, hooks, and makers of connections and jobs.
// Relays named here do not answer (a closed loopback port), so the direct
// transport's signalling fails at once and stays on this machine.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/Json.h"
#include "base/SettingsStore.h"
#include "base/Uuid.h"
#include "engine/PrintEngine.h"
#include "engine/PrintEngineTestAccess.h"
#include "fixtures/TempFolder.h"
#include "records/ConnectionVault.h"
#include "records/TransferCrypto.h"
#include "records/VaultTestSupport.h"

namespace kv::test {

inline constexpr const char* silentRelay = "http://127.0.0.1:9";

inline PrinterConnection makeConnection(StationRole role, std::string name = "Büro") {
  PrinterConnection connection;
  connection.id = Uuid::random().lower();
  connection.relay = silentRelay;
  connection.role = role;
  connection.token = "token-" + connection.id;
  connection.key = TransferCrypto::newKey();
  connection.name = std::move(name);
  if (role == StationRole::host)
    connection.localQueue = "Buero";
  else
    connection.localPort = 18640;
  return connection;
}

inline StoredPrintJob makeJob(const std::string& room, JobPhase phase, double createdAt,
                              std::int64_t localNumber = 1) {
  StoredPrintJob job;
  job.id = Uuid::random().lower();
  job.room = room;
  job.localNumber = localNumber;
  job.title = "Dokument";
  job.report.phase = phase;
  job.report.updatedAt = createdAt;
  job.createdAt = createdAt;
  job.payloadVersion = 2;
  return job;
}

// The text a failure of call is shown with (PrintEngine::describe), "" when it
// does not fail.
inline std::string failureText(const std::function<void()>& call) {
  try {
    call();
  } catch (...) {
    return PrintEngine::describe(std::current_exception());
  }
  return "";
}

inline ino_t inodeOf(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_ino;
}

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vault_ = std::make_shared<MemorySecretStore>();
    ConnectionVault::useStore(vault_);
    settings_ = std::make_unique<SettingsStore>(folder_ / "config/settings.json");
    hooks_ = std::make_shared<EngineHooks>();
  }
  void TearDown() override {
    engine_.reset();
    ConnectionVault::useStore(nullptr);
  }

  std::filesystem::path root() const { return folder_ / "root"; }
  std::filesystem::path jobFile(const StoredPrintJob& job) const {
    return root() / "jobs" / (job.id + ".json");
  }
  std::filesystem::path blockFile(const std::string& job, int index = 0) const {
    return root() / "payloads" / job / (std::to_string(index) + ".bin");
  }

  PrintEngineOptions options() {
    PrintEngineOptions options;
    options.clock = clock_.clock();
    options.settings = settings_.get();
    options.direct.stunServer = "";
    options.direct.clock = clock_.clock();
    options.fileWrites = fileWrites_;
    options.hooks = hooks_;
    return options;
  }

  PrintEngine& start(std::vector<PrinterConnection> connections = {}, bool persist = false) {
    engine_ = PrintEngine::create(root(), std::move(connections), persist, options());
    return *engine_;
  }

  // A job file as an earlier run left it, written without the engine.
  void writeJobFile(const StoredPrintJob& job) {
    std::filesystem::create_directories(root() / "jobs");
    std::ofstream(jobFile(job)) << dumpJson(job.toJson());
  }
  void writeBlock(const std::string& job, int index = 0) {
    std::filesystem::create_directories(blockFile(job, index).parent_path());
    std::ofstream(blockFile(job, index)) << "sealed block";
  }

  TempFolder folder_{"kv-engine"};
  ManualClock clock_{1'700'000'000.0};
  std::shared_ptr<MemorySecretStore> vault_;
  std::unique_ptr<SettingsStore> settings_;
  std::shared_ptr<EngineHooks> hooks_;
  DurableWriteOptions fileWrites_;
  std::shared_ptr<PrintEngine> engine_;
};

using Access = PrintEngineTestAccess;

}  // namespace kv::test
