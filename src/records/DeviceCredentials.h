// The device's long-lived Ed25519 signing key and the relay-room bindings this
// process has made. One service object per process (shared()), with its own
// serial executor: all state is touched only there, callers await.
//
// key() loads the 32-byte private key from the vault, or makes and stores one
// the first time, checks it and keeps it for the rest of the process. The
// vault is read on a worker thread: a Secret Service call never holds up the
// executor. In the
// transport probe modes useEphemeralProbeKey() swaps in a throw-away key that
// is never stored.
#pragma once

#include <asio.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/Bytes.h"
#include "base/Runtime.h"

namespace kv {

class DeviceCredentials {
 public:
  explicit DeviceCredentials(Runtime& runtime = Runtime::shared());
  DeviceCredentials(const DeviceCredentials&) = delete;
  DeviceCredentials& operator=(const DeviceCredentials&) = delete;

  // The one instance of the process, made on first use and never destroyed.
  static DeviceCredentials& shared();

  // The 32 raw private-key bytes (a copy). A vault failure, a JsonError of the
  // stored item or the CryptoError of a stored key that is not a valid key
  // passes through; nothing is cached then and a bad stored key stays as it is.
  asio::awaitable<Bytes> key();

  // With "--stream-probe-host" or "--stream-probe-peer" among the process
  // arguments, replaces the key for the rest of the process by a fresh one
  // that is never stored; otherwise does nothing.
  asio::awaitable<void> useEphemeralProbeKey();
  // The same decision on the given arguments (tests).
  asio::awaitable<void> useEphemeralProbeKey(std::vector<std::string> arguments);

  // The binding set: one text per relay-room binding made by this process
  // (bindingEntry). Entries are never removed.
  asio::awaitable<bool> needsBinding(std::string entry);
  asio::awaitable<void> bound(std::string entry);
  // The relay base URL as written, "/", the room id, "/", the token.
  static std::string bindingEntry(std::string_view relay, std::string_view room,
                                  std::string_view token);

 private:
  Runtime& runtime_;
  SerialExecutor executor_;
  std::optional<Bytes> cached_;
  std::set<std::string> bindings_;
};

}  // namespace kv
