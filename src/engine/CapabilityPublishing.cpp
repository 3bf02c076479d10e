// The host's publication of its shared printer: attributes and state read from
// CUPS, a new revision sealed for the connection, kept as snapshot file and in
// the capability table, put to the relay.
#include <optional>

#include "base/Crypto.h"
#include "base/Json.h"
#include "engine/EngineText.h"
#include "engine/PrintEngine.h"
#include "printing/PrinterBridge.h"
#include "records/DeviceCredentials.h"
#include "records/NativeDestinationPublisher.h"
#include "records/TransferCrypto.h"
#include "records/TransferError.h"
#include "transport/RelayCalls.h"
#include "transport/RelayFailure.h"

namespace kv {

namespace {

// The host takes every one of the 15 job-template attributes.
constexpr std::int64_t everyTemplateAttribute = 2;

// What the worker reads of the shared queue (and the station's provisioning).
struct QueueReading {
  Bytes ipp;
  std::int32_t state = 0;
  std::string reasons;
  std::optional<NativeDestinationProvisioning> provisioning;
};

QueueReading readQueue(const std::string& queue, const std::filesystem::path& root) {
  QueueReading reading;
  std::int32_t length = 0;
  std::uint8_t* bytes = KVCopyPrinterCapabilities(queue.c_str(), &length);
  if (!bytes || length <= 0) {
    KVFreeBytes(bytes);
    throw TransferError(EngineText::printerPropertiesUnavailable);
  }
  reading.ipp.assign(bytes, bytes + length);
  KVFreeBytes(bytes);

  bool found = false;
  for (const auto& printer : LocalPrinter::read()) {
    if (printer.id != queue) continue;
    reading.state = printer.state;
    reading.reasons = printer.reasons;
    found = true;
    break;
  }
  if (!found) throw TransferError(EngineText::localPrinterMissing);

  try {
    reading.provisioning = NativeDestinationPublisher::load(root);
  } catch (const std::exception&) {
    // An unusable provisioning file counts as none; the capability goes out
    // without a native destination.
  }
  return reading;
}

}  // namespace

asio::awaitable<void> PrintEngine::publishCapability(PrinterConnection connection) {
  if (!connection.localQueue) co_return;
  const std::string room = connection.id;

  auto work = [queue = *connection.localQueue, root = root_] { return readQueue(queue, root); };
  QueueReading reading = co_await offload(std::move(work), runtime_);
  if (hooks_) co_await hooks_->reach(EngineHold::publication, room);
  double publishedAt = options_.clock.now();

  // A removal while CUPS was asked has forgotten the room's snapshot and
  // capability; publishing now would bring them back.
  if (revokedMeanwhile(room)) co_return;

  // The device key comes before the revision is read, so that nothing waits
  // between taking a revision and storing it: two publications (the tick's and
  // a pause's) never share one.
  std::optional<Bytes> deviceKey;
  if (reading.provisioning && connection.receiverSigningPublicKey) {
    try {
      deviceKey = co_await DeviceCredentials::shared().key();
    } catch (const std::exception&) {
      // No native destination without the key; nothing is reported.
    }
  }
  if (revokedMeanwhile(room)) co_return;

  // The share as it is stored now, not as the caller took it before these
  // waits: a pause or resume made meanwhile has published already, and this
  // later revision must not take it back. A share not stored yet (its first
  // publication) goes out as given.
  if (const auto* stored = activeConnection(room, StationRole::host)) {
    connection.name = stored->name;
    connection.readOnly = stored->readOnly;
    connection.allowedTestJobID = stored->allowedTestJobID;
  }

  PrinterCapability capability;
  capability.name = connection.name;
  capability.ipp = std::move(reading.ipp);
  capability.printerState = reading.state;
  capability.reasons = reading.reasons;
  auto held = capabilities_.find(room);
  capability.revision = (held == capabilities_.end() ? 0 : held->second.revision) + 1;
  capability.publishedAt = publishedAt;
  capability.readOnly = connection.readOnly;
  capability.allowedTestJobID = connection.allowedTestJobID;
  capability.settingsVersion = everyTemplateAttribute;
  if (deviceKey) {
    try {
      capability.nativeDestination =
          NativeDestinationPublisher::grant(*reading.provisioning, connection, capability.revision,
                                            capability.publishedAt, *deviceKey);
    } catch (const std::exception&) {
      // A lease that cannot be made leaves the destination out, silently.
    }
    secureWipe(*deviceKey);
  }

  std::string context = "capability/" + std::to_string(capability.revision);
  std::string sealed = TransferCrypto::seal(capability, connection, context);
  EncryptedSnapshot snapshot{sealed, capability.revision, std::nullopt};
  durableWrite(asBytes(dumpJson(snapshot.toJson())), snapshotFile(room), options_.fileWrites);
  capabilities_[room] = capability;

  std::int64_t revision = capability.revision;
  try {
    co_await RelayCalls::publishCapability(RelayClient{connection.relay, connection.token}, room,
                                           CipherUpload{sealed, revision, std::nullopt});
  } catch (const RelayFailure&) {
    // The user's revocation deleted the room under this publication (a pause
    // clicked just before it): nothing failed that the user still has.
    if (revokedMeanwhile(room) || revoking_.contains(room)) co_return;
    throw;
  }
  if (revokedMeanwhile(room)) co_return;
  lastSeen_[room] = options_.clock.now();
}

}  // namespace kv
