// The station's secret store as SecretStore::standard() hands it out: the
// desktop's Secret Service or the private file, and once a write to one of
// them has succeeded, that one for good. The choice is recorded in a small
// marker file beside the vault folder ("vault-backend" in the storage root,
// 0600), so that a run without the keyring (over ssh, or before the keyring
// has started) does not make new secrets in the file while the old ones stay
// in the keyring, or the other way round.
//
// Per call: with "secret-service" recorded, the Secret Service when it
// answers, else every call is notAvailable and nothing touches the file; with
// "file" recorded, the file; with nothing recorded, the back-end this process
// chose on first use (the Secret Service when it answers, else the file), and
// the first successful add or update records it.
//   ChosenSecretStore store(ChosenSecretStore::defaultMarker(), backEnds);
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "records/SecretStore.h"

namespace kv {

class ChosenSecretStore : public SecretStore {
 public:
  enum class BackEnd { secretService, file };

  struct BackEnds {
    std::function<bool()> serviceAvailable;
    std::shared_ptr<SecretStore> service;
    std::shared_ptr<SecretStore> file;
  };

  ChosenSecretStore(std::filesystem::path marker, BackEnds backEnds);

  // "vault-backend" in the storage root.
  static std::filesystem::path defaultMarker();
  // The marker's texts.
  static constexpr std::string_view serviceMark = "secret-service\n";
  static constexpr std::string_view fileMark = "file\n";

  // What the marker records; nothing when there is no marker. Throws
  // std::system_error when it cannot be read, or names neither back-end.
  std::optional<BackEnd> recorded() const;

  SecretLookup copy(std::string_view service, std::string_view account) override;
  int update(std::string_view service, std::string_view account, ByteView data) override;
  int add(std::string_view service, std::string_view account, ByteView data) override;

 private:
  // The store for this call and whether a successful write must be recorded;
  // a status instead when no store may be used.
  struct Choice {
    std::shared_ptr<SecretStore> store;
    std::optional<BackEnd> toRecord;
    int status = SecretStatus::success;
  };
  Choice choose();
  int written(const Choice& choice, int status);

  std::filesystem::path marker_;
  BackEnds backEnds_;
  std::mutex mutex_;
  std::optional<BackEnd> processChoice_;
};

}  // namespace kv
