/*
 * Keeps one device key and the set of known room bindings in memory. Each access runs on the
 * state's serial executor, which takes the place of a lock. Once bound has stored an entry,
 * needsBinding answers false for it.
 */
#include "transport/RelayDevice.h"

#include <optional>
#include <set>

#include "base/Crypto.h"
#include "base/Runtime.h"

namespace kv::RelayDevice {
namespace {

// Stand-in until the device credentials service lands: an in-memory key.
struct State {
  SerialExecutor exec;
  std::optional<Bytes> cached;
  std::set<std::string> bindings;
};

State& state() {
  // Never deleted, so work still running at process exit does not meet a destroyed executor or
  // set.
  static State* instance = new State();
  return *instance;
}

}  // namespace

asio::awaitable<Bytes> key() {
  auto body = []() -> asio::awaitable<Bytes> {
    auto& s = state();
    // The first call generates the key; later calls return copies of the same one.
    if (!s.cached) s.cached = Ed25519PrivateKey::generate().raw();
    co_return *s.cached;
  };
  co_return co_await state().exec.run(std::move(body));
}

asio::awaitable<bool> needsBinding(std::string entry) {
  auto body = [entry]() -> asio::awaitable<bool> { co_return !state().bindings.contains(entry); };
  co_return co_await state().exec.run(std::move(body));
}

asio::awaitable<void> bound(std::string entry) {
  auto body = [entry]() -> asio::awaitable<void> {
    state().bindings.insert(entry);
    co_return;
  };
  co_await state().exec.run(std::move(body));
}

}  // namespace kv::RelayDevice
