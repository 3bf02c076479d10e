// The host's pass over one shared printer: the connection test's answer, the
// capability, and (unless the share is paused without a test job) the peer's
// cancellations, the ready jobs at the relay, printing, the reports and the
// withdrawal of a finished test job's admission.
#include "engine/NotBuilt.h"
#include "engine/PrintEngine.h"

namespace kv {

asio::awaitable<void> PrintEngine::hostTick(PrinterConnection /*connection*/, bool /*printJobs*/) {
  notBuilt("PrintEngine::hostTick");
  co_return;
}

}  // namespace kv
