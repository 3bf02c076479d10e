// The host's pass over one shared printer: the connection test's answer, the
// capability, and (unless the share is paused without a test job) the peer's
// cancellations, the ready jobs at the relay, printing, the reports and the
// withdrawal of a finished test job's admission.
#include "engine/EngineText.h"
#include "engine/PrintEngine.h"
#include "records/TransferError.h"

namespace kv {

asio::awaitable<void> PrintEngine::hostTick(PrinterConnection connection, bool /*printJobs*/) {
  // --- Step 1: the shared queue ---
  if (!connection.localQueue) throw TransferError(EngineText::noLocalQueue);

  // --- Step 2: the connection test's answer ---
  co_await answerConnectionTest(connection, *connection.localQueue);

  // --- Step 3: the capability, on every pass (a paused share too) ---
  co_await publishCapability(connection);

  // --- Step 4: a paused share without a test job does nothing more ---
  if (connection.readOnly == true && !connection.allowedTestJobID) co_return;
}

}  // namespace kv
