// The peer's pass over one connection: the host's capability, the upload of at
// most two queued jobs (direct channel first, else the relay), the pending
// cancellations, and the host's status reports.
#include "base/Json.h"
#include "engine/EngineText.h"
#include "engine/PrintEngine.h"
#include "records/TransferCrypto.h"
#include "records/TransferError.h"
#include "transport/RelayCalls.h"

namespace kv {

namespace {

// The largest attribute set the peer takes from a host.
constexpr std::size_t capabilityAttributeLimit = 1048576;

}  // namespace

asio::awaitable<void> PrintEngine::peerTick(PrinterConnection connection) {
  const RelayClient relay{connection.relay, connection.token};
  const std::string room = connection.id;

  // --- Stage 1: the host's capability and its last sign of life ---
  EncryptedSnapshot snapshot = co_await RelayCalls::fetchCapability(relay, room);
  if (revokedMeanwhile(room)) co_return;
  if (snapshot.lastSeen) lastSeen_[room] = *snapshot.lastSeen;
  auto held = capabilities_.find(room);
  std::int64_t heldRevision = held == capabilities_.end() ? 0 : held->second.revision;
  if (snapshot.ciphertext && snapshot.revision > heldRevision) {
    auto capability = TransferCrypto::open<PrinterCapability>(
        *snapshot.ciphertext, connection, "capability/" + std::to_string(snapshot.revision));
    if (capability.revision != snapshot.revision ||
        capability.ipp.size() > capabilityAttributeLimit)
      throw TransferError(EngineText::invalidPrinterInformation);
    // The file first, so the table never holds a capability the disk lacks.
    durableWrite(asBytes(dumpJson(snapshot.toJson())), snapshotFile(room), options_.fileWrites);
    capabilities_[room] = std::move(capability);
  }
}

}  // namespace kv
