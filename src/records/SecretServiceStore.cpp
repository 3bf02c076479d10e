#include "records/SecretServiceStore.h"

namespace kv {

bool SecretServiceStore::available() {
  return false;
}

SecretLookup SecretServiceStore::copy(std::string_view, std::string_view) {
  return {SecretStatus::notAvailable, std::nullopt};
}
int SecretServiceStore::update(std::string_view, std::string_view, ByteView) {
  return SecretStatus::notAvailable;
}
int SecretServiceStore::add(std::string_view, std::string_view, ByteView) {
  return SecretStatus::notAvailable;
}

}  // namespace kv
