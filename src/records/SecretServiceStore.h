// Secrets in the desktop's Secret Service (GNOME Keyring, KWallet, KeePassXC…)
// through libsecret: one item per service and account in the default
// collection, its secret the item's bytes.
#pragma once

#include "records/SecretStore.h"

namespace kv {

class SecretServiceStore : public SecretStore {
 public:
  // True when a Secret Service holds its name on the session bus. Never starts
  // a bus or a service.
  static bool available();

  SecretLookup copy(std::string_view service, std::string_view account) override;
  int update(std::string_view service, std::string_view account, ByteView data) override;
  int add(std::string_view service, std::string_view account, ByteView data) override;
};

}  // namespace kv
