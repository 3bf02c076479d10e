// The host's publication of its shared printer: attributes and state read from
// CUPS, a new revision sealed for the connection, kept as snapshot file and in
// the capability table, put to the relay.
#include "engine/NotBuilt.h"
#include "engine/PrintEngine.h"

namespace kv {

asio::awaitable<void> PrintEngine::publishCapability(PrinterConnection /*connection*/) {
  notBuilt("PrintEngine::publishCapability");
  co_return;
}

}  // namespace kv
