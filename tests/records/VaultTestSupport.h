// Shared pieces of the secret-store tests: a private home with its XDG folders
// and no session bus (so the file back-end is chosen), and an in-memory store
// whose statuses a test can set.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fixtures/TempFolder.h"
#include "records/SecretStore.h"

namespace kv::test {

class VaultHome {
 public:
  VaultHome() : folder_("kv-vault") {
    for (const char* name : {"data", "config", "runtime"})
      std::filesystem::create_directories(folder_ / name);
    environment_.set("HOME", folder_.path().string());
    environment_.set("XDG_DATA_HOME", (folder_ / "data").string());
    environment_.set("XDG_CONFIG_HOME", (folder_ / "config").string());
    environment_.set("XDG_RUNTIME_DIR", (folder_ / "runtime").string());
    environment_.set("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    environment_.set("DISPLAY", std::nullopt);
  }
  const std::filesystem::path& path() const { return folder_.path(); }
  std::filesystem::path vaultFile() const { return folder_ / "data/Kestrovane/vault/secrets.json"; }
  // For child processes: the same folders.
  std::vector<std::string> environmentOverrides() const {
    return {"HOME=" + path().string(),
            "XDG_DATA_HOME=" + (folder_ / "data").string(),
            "XDG_CONFIG_HOME=" + (folder_ / "config").string(),
            "XDG_RUNTIME_DIR=" + (folder_ / "runtime").string(),
            "DBUS_SESSION_BUS_ADDRESS",
            "DISPLAY"};
  }

 private:
  TempFolder folder_;
  ScopedEnvironment environment_;
};

// Items in memory; every operation can be made to answer a given status.
class MemorySecretStore : public SecretStore {
 public:
  using Key = std::pair<std::string, std::string>;

  std::optional<int> copyStatus, updateStatus, addStatus;
  bool dataMissing = false;  // copy answers success without data
  std::map<Key, Bytes> items;
  std::vector<Bytes> added;  // data of every add attempt
  int copies = 0, updates = 0;

  SecretLookup copy(std::string_view service, std::string_view account) override {
    std::lock_guard lock(mutex_);
    ++copies;
    if (copyStatus) return {*copyStatus, std::nullopt};
    if (dataMissing) return {SecretStatus::success, std::nullopt};
    auto found = items.find(key(service, account));
    if (found == items.end()) return {SecretStatus::itemNotFound, std::nullopt};
    return {SecretStatus::success, found->second};
  }
  int update(std::string_view service, std::string_view account, ByteView data) override {
    std::lock_guard lock(mutex_);
    ++updates;
    if (updateStatus) return *updateStatus;
    auto found = items.find(key(service, account));
    if (found == items.end()) return SecretStatus::itemNotFound;
    found->second.assign(data.begin(), data.end());
    return SecretStatus::success;
  }
  int add(std::string_view service, std::string_view account, ByteView data) override {
    std::lock_guard lock(mutex_);
    added.emplace_back(data.begin(), data.end());
    if (addStatus) return *addStatus;
    items[key(service, account)].assign(data.begin(), data.end());
    return SecretStatus::success;
  }

 private:
  static Key key(std::string_view service, std::string_view account) {
    return {std::string(service), std::string(account)};
  }
  std::mutex mutex_;
};

}  // namespace kv::test
