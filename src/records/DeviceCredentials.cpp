#include "records/DeviceCredentials.h"

#include <algorithm>

#include "base/Crypto.h"
#include "base/ProcessArguments.h"
#include "records/ConnectionVault.h"

namespace kv {

DeviceCredentials::DeviceCredentials(Runtime& runtime) : executor_(runtime) {}

DeviceCredentials& DeviceCredentials::shared() {
  // Never destroyed: callers on other threads may still hold it at exit.
  static auto* instance = new DeviceCredentials();
  return *instance;
}

asio::awaitable<Bytes> DeviceCredentials::key() {
  // No suspension inside: concurrent first calls are served one after the
  // other, and only the first reads or makes the key.
  return executor_.run([this]() -> asio::awaitable<Bytes> {
    if (cached_) co_return *cached_;
    std::optional<Bytes> candidate =
        ConnectionVault::read<Bytes>(ConnectionVault::deviceKeyAccount);
    if (!candidate) {
      candidate = Ed25519PrivateKey::generate().raw();
      try {
        ConnectionVault::write(*candidate, ConnectionVault::deviceKeyAccount);
      } catch (...) {
        secureWipe(*candidate);
        throw;
      }
    }
    try {
      Ed25519PrivateKey::fromRaw(*candidate);  // a stored key that fails stays as it is
    } catch (...) {
      secureWipe(*candidate);
      throw;
    }
    cached_ = std::move(candidate);
    co_return *cached_;
  });
}

asio::awaitable<void> DeviceCredentials::useEphemeralProbeKey() {
  return useEphemeralProbeKey(processArguments());
}

asio::awaitable<void> DeviceCredentials::useEphemeralProbeKey(std::vector<std::string> arguments) {
  return executor_.run([this, arguments = std::move(arguments)]() -> asio::awaitable<void> {
    bool probe =
        std::any_of(arguments.begin() + std::min<std::size_t>(1, arguments.size()), arguments.end(),
                    [](const std::string& argument) {
                      return argument == "--stream-probe-host" || argument == "--stream-probe-peer";
                    });
    if (!probe) co_return;
    if (cached_) secureWipe(*cached_);
    cached_ = Ed25519PrivateKey::generate().raw();
  });
}

asio::awaitable<bool> DeviceCredentials::needsBinding(std::string entry) {
  return executor_.run([this, entry = std::move(entry)]() -> asio::awaitable<bool> {
    co_return !bindings_.contains(entry);
  });
}

asio::awaitable<void> DeviceCredentials::bound(std::string entry) {
  return executor_.run([this, entry = std::move(entry)]() -> asio::awaitable<void> {
    bindings_.insert(entry);
    co_return;
  });
}

std::string DeviceCredentials::bindingEntry(std::string_view relay, std::string_view room,
                                            std::string_view token) {
  std::string entry;
  entry.reserve(relay.size() + room.size() + token.size() + 2);
  entry.append(relay).append("/").append(room).append("/").append(token);
  return entry;
}

}  // namespace kv
