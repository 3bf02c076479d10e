// Changes of a connection after its share or join: renaming, removal, the
// host's immediate withdrawal, the retried deletion of a removed share's room,
// and pausing or resuming printing of a share. Every change of the list goes
// through writeConnections before it takes effect.
#include "engine/NotBuilt.h"
#include "engine/PrintEngine.h"

namespace kv {

asio::awaitable<void> PrintEngine::renameConnection(std::string /*id*/, std::string /*name*/) {
  return executor_.run([self = shared_from_this()]() -> asio::awaitable<void> {
    notBuilt("PrintEngine::renameConnection");
    co_return;
  });
}

asio::awaitable<void> PrintEngine::removeConnection(std::string /*id*/) {
  return executor_.run([self = shared_from_this()]() -> asio::awaitable<void> {
    notBuilt("PrintEngine::removeConnection");
    co_return;
  });
}

asio::awaitable<void> PrintEngine::revoke(std::string /*id*/) {
  return executor_.run([self = shared_from_this()]() -> asio::awaitable<void> {
    notBuilt("PrintEngine::revoke");
    co_return;
  });
}

asio::awaitable<void> PrintEngine::setPrintingEnabled(std::string /*id*/, bool /*enabled*/) {
  return executor_.run([self = shared_from_this()]() -> asio::awaitable<void> {
    notBuilt("PrintEngine::setPrintingEnabled");
    co_return;
  });
}

// Started by the tick as a task of its own. Records the attempt's start in
// revocationAttempted_ and keeps the room in revocationRetrying_ while it runs.
asio::awaitable<void> PrintEngine::retryRevocation(std::string /*id*/) {
  notBuilt("PrintEngine::retryRevocation");
  co_return;
}

}  // namespace kv
