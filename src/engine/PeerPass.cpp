// The peer's pass over one connection: the host's capability, the upload of at
// most two queued jobs (direct channel first, else the relay), the pending
// cancellations, and the host's status reports.
#include "engine/NotBuilt.h"
#include "engine/PrintEngine.h"

namespace kv {

asio::awaitable<void> PrintEngine::peerTick(PrinterConnection /*connection*/) {
  notBuilt("PrintEngine::peerTick");
  co_return;
}

}  // namespace kv
