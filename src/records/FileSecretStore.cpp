#include "records/FileSecretStore.h"

#include "records/StationStorage.h"

namespace kv {

FileSecretStore::FileSecretStore(std::filesystem::path file) : file_(std::move(file)) {}

std::filesystem::path FileSecretStore::defaultFile() {
  return StationStorage::root() / "vault" / "secrets.json";
}

SecretLookup FileSecretStore::copy(std::string_view, std::string_view) {
  return {SecretStatus::notAvailable, std::nullopt};
}
int FileSecretStore::update(std::string_view, std::string_view, ByteView) {
  return SecretStatus::notAvailable;
}
int FileSecretStore::add(std::string_view, std::string_view, ByteView) {
  return SecretStatus::notAvailable;
}

}  // namespace kv
