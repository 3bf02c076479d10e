// Where the station keeps its secrets: items of bytes named by a service and an
// account, like generic-password items of a keychain, with the keychain's
// status codes so that callers tell "not found" apart from a failure.
//
// Two back-ends: the desktop's Secret Service over D-Bus (SecretServiceStore)
// and a private file (FileSecretStore). standard() keeps to the one that took
// the first successful write (ChosenSecretStore); before that it picks one per
// process: the Secret Service when one answers on the session bus, else the
// file. Calls may block (D-Bus): make them on a worker, never on a service's
// executor.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "base/Bytes.h"

namespace kv {

namespace SecretStatus {
inline constexpr int success = 0;
inline constexpr int itemNotFound = -25300;
inline constexpr int duplicateItem = -25299;
// No store answers (the bus or the service went away).
inline constexpr int notAvailable = -25291;
// The store is locked and would need the user's interaction.
inline constexpr int interactionNotAllowed = -25308;
// Reading or writing the store's own storage failed.
inline constexpr int ioError = -36;
// The store's own storage holds something it cannot read.
inline constexpr int decodeError = -26275;
}  // namespace SecretStatus

struct SecretLookup {
  int status = SecretStatus::success;
  std::optional<Bytes> data;  // present only with success
};

class SecretStore {
 public:
  virtual ~SecretStore() = default;

  // The item's data; itemNotFound when there is no such item.
  virtual SecretLookup copy(std::string_view service, std::string_view account) = 0;
  // Replaces the data of an existing item; itemNotFound when there is none.
  virtual int update(std::string_view service, std::string_view account, ByteView data) = 0;
  // Adds a new item; duplicateItem when one exists already.
  virtual int add(std::string_view service, std::string_view account, ByteView data) = 0;

  // The store of this process (see above).
  static std::shared_ptr<SecretStore> standard();
};

}  // namespace kv
