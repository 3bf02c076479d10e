#include "records/DeviceCredentials.h"

#include <algorithm>
#include <mutex>

#include "base/Crypto.h"
#include "base/ProcessArguments.h"
#include "records/ConnectionVault.h"

namespace kv {

DeviceCredentials::DeviceCredentials(Runtime& runtime) : runtime_(runtime), executor_(runtime) {}

DeviceCredentials& DeviceCredentials::shared() {
  // Never destroyed: callers on other threads may still hold it at exit.
  static auto* instance = new DeviceCredentials();
  return *instance;
}

namespace {

// One load at a time in the process, so that concurrent first uses read the
// key the first one stored instead of each making one.
std::mutex loading;

// The stored key, or a new one stored first; checked either way.
Bytes loadOrCreate() {
  std::lock_guard lock(loading);
  std::optional<Bytes> candidate = ConnectionVault::read<Bytes>(ConnectionVault::deviceKeyAccount);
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
  return std::move(*candidate);
}

}  // namespace

asio::awaitable<Bytes> DeviceCredentials::key() {
  return executor_.run([this]() -> asio::awaitable<Bytes> {
    if (cached_) co_return *cached_;
    // The vault may be the Secret Service, whose calls block on D-Bus: on a
    // worker, never on this executor's thread.
    auto load = [] { return loadOrCreate(); };
    Bytes loaded = co_await offload(std::move(load), runtime_);
    if (cached_) {  // another call, or the probe key, came first
      secureWipe(loaded);
      co_return *cached_;
    }
    cached_ = std::move(loaded);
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
