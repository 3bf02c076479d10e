/*
 * Builds the process's one secret store on the first request and hands that same instance to later
 * callers, from whichever thread they come.
 */
#include "records/SecretStore.h"

#include <mutex>

#include "records/ChosenSecretStore.h"
#include "records/FileSecretStore.h"
#include "records/SecretServiceStore.h"

namespace kv {

std::shared_ptr<SecretStore> SecretStore::standard() {
  static std::once_flag once;
  static std::shared_ptr<SecretStore> store;
  // Should building throw, the flag stays unset and the next call tries again.
  std::call_once(once, [] {
    store = std::make_shared<ChosenSecretStore>(
        ChosenSecretStore::defaultMarker(),
        ChosenSecretStore::BackEnds{
            [] { return SecretServiceStore::available(); },
            std::make_shared<SecretServiceStore>(),
            std::make_shared<FileSecretStore>(FileSecretStore::defaultFile()),
        });
  });
  return store;
}

}  // namespace kv
