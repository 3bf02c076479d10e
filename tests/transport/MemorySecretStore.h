// A secret store in memory, so that tests get a device key without touching a
// desktop keyring or the user's data folder.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "records/SecretStore.h"

namespace kv::test {

// Keeps secrets as bytes in one map keyed by service and account, and reports outcomes as
// SecretStatus codes. Writing is split in two: add creates an entry, update replaces one that
// exists and reports itemNotFound otherwise. A mutex held through each call lets several threads
// share one store, and the secrets vanish with the object.
class MemorySecretStore : public SecretStore {
 public:
  SecretLookup copy(std::string_view service, std::string_view account) override {
    std::lock_guard guard(mutex_);
    auto found = items_.find(key(service, account));
    if (found == items_.end()) return {SecretStatus::itemNotFound, std::nullopt};
    return {SecretStatus::success, found->second};
  }
  int update(std::string_view service, std::string_view account, ByteView data) override {
    std::lock_guard guard(mutex_);
    auto found = items_.find(key(service, account));
    if (found == items_.end()) return SecretStatus::itemNotFound;
    found->second.assign(data.begin(), data.end());
    return SecretStatus::success;
  }
  int add(std::string_view service, std::string_view account, ByteView data) override {
    std::lock_guard guard(mutex_);
    // emplace leaves an existing entry alone, so after adding "a" and then "b" under one key, copy
    // still returns "a".
    if (!items_.emplace(key(service, account), Bytes(data.begin(), data.end())).second)
      return SecretStatus::duplicateItem;
    return SecretStatus::success;
  }

 private:
  static std::pair<std::string, std::string> key(std::string_view service,
                                                 std::string_view account) {
    return {std::string(service), std::string(account)};
  }
  std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, Bytes> items_;
};

}  // namespace kv::test
