// Secrets in one private file for systems without a Secret Service: a JSON
// object of services, each an object of accounts with the item's bytes in
// Base64. The file is 0600 in a 0700 folder and replaced durably on every
// change; a lock file serialises writers of all processes.
#pragma once

#include <filesystem>
#include <mutex>

#include "records/SecretStore.h"

namespace kv {

class FileSecretStore : public SecretStore {
 public:
  explicit FileSecretStore(std::filesystem::path file);

  // "vault/secrets.json" in the storage root.
  static std::filesystem::path defaultFile();

  const std::filesystem::path& file() const { return file_; }

  SecretLookup copy(std::string_view service, std::string_view account) override;
  int update(std::string_view service, std::string_view account, ByteView data) override;
  int add(std::string_view service, std::string_view account, ByteView data) override;

 private:
  std::filesystem::path file_;
  std::mutex mutex_;
};

}  // namespace kv
