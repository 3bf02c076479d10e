// Pairing: the host's share of a local printer (room, key, first capability,
// invitation code) and the peer's join with such a code (claim, loopback port).
#include "engine/NotBuilt.h"
#include "engine/PrintEngine.h"

namespace kv {

asio::awaitable<std::string> PrintEngine::createShare(std::vector<RelayEnrollment> /*relays*/,
                                                      LocalPrinter /*printer*/,
                                                      std::string /*name*/, bool /*readOnly*/) {
  return executor_.run([self = shared_from_this()]() -> asio::awaitable<std::string> {
    notBuilt("PrintEngine::createShare");
    co_return std::string();
  });
}

asio::awaitable<void> PrintEngine::join(std::string /*code*/) {
  return executor_.run([self = shared_from_this()]() -> asio::awaitable<void> {
    notBuilt("PrintEngine::join");
    co_return;
  });
}

}  // namespace kv
