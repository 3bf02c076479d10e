// The peer's pass over one connection: the host's capability, the upload of at
// most two queued jobs (direct channel first, else the relay; a transfer the
// relay let expire ends its job), the pending cancellations, and the host's
// status reports.
//
// Every wait (relay, direct channel, disk) lets other engine calls run: the
// loopback printer cancels jobs, a removal ends them. So after each wait the
// pass takes the job as the table holds it then, and a job that is gone or no
// longer queued gets nothing more.
#include <algorithm>
#include <set>
#include <system_error>

#include "base/Json.h"
#include "engine/EngineText.h"
#include "engine/PrintEngine.h"
#include "records/TransferCrypto.h"
#include "records/TransferError.h"
#include "transport/RelayCalls.h"
#include "transport/RelayFailure.h"

namespace kv {

namespace {

// The largest attribute set the peer takes from a host.
constexpr std::size_t capabilityAttributeLimit = 1048576;
// At most this many jobs are delivered per pass, oldest first.
constexpr std::size_t uploadsPerPass = 2;

// Ends the pass when the tick that runs it has been cancelled.
asio::awaitable<void> stopIfCancelled() {
  auto state = co_await asio::this_coro::cancellation_state;
  if (state.cancelled() != asio::cancellation_type::none)
    throw std::system_error(asio::error::operation_aborted);
}

}  // namespace

// One job of stage 2: the manifest to the relay, the direct channel offered,
// else the missing blocks and the commit through the relay; then delivered.
// Ends early, without a change, for a job that no longer waits for delivery
// or whose cancellation is pending.
asio::awaitable<void> PrintEngine::deliver(PrinterConnection connection, std::string id) {
  const RelayClient relay{connection.relay, connection.token};
  const std::string room = connection.id;
  // The job as the table holds it now, while it still waits for delivery.
  auto deliverable = [this, &id]() -> const StoredPrintJob* {
    auto found = jobs_.find(id);
    if (found == jobs_.end() || found->second.report.phase != JobPhase::queued ||
        found->second.uploaded || !found->second.ciphertext)
      return nullptr;
    return &found->second;
  };
  const StoredPrintJob* job = deliverable();
  if (!job) co_return;
  if (job->payloadVersion != payload::manifestVersion)
    throw TransferError(EngineText::oldJobNotResent);
  const std::string sealedManifest = *job->ciphertext;
  FileManifest manifest =
      TransferCrypto::open<FileManifest>(sealedManifest, connection, "job/" + id);

  // From here on a cancellation of the job has to reach the host.
  StoredPrintJob attempted = *job;
  attempted.uploadAttempted = true;
  save(attempted);
  if (attempted.cancelCiphertext) co_return;

  co_await RelayCalls::announceJob(
      relay, room, id, StreamManifestUpload{sealedManifest, manifest.size, manifest.chunks});
  if (hooks_) co_await hooks_->reach(EngineHold::announced, id);
  if (!deliverable()) co_return;
  bool direct =
      co_await directTransport_->send(manifest, sealedManifest, connection, payloadStore());
  job = deliverable();
  if (!job || job->cancelCiphertext) co_return;

  if (!direct) {
    StreamChunkReceipt receipt = co_await RelayCalls::missingBlocks(relay, room, id);
    if (!receipt.consumed) {
      std::set<std::int64_t> received(receipt.received.begin(), receipt.received.end());
      bool stopped = false;
      for (std::int64_t index = 0; index < manifest.chunks && !stopped; ++index) {
        if (received.contains(index)) continue;
        co_await stopIfCancelled();
        if (hooks_) co_await hooks_->reach(EngineHold::blockUpload, id);
        job = deliverable();
        if (!job || job->cancelCiphertext) {
          stopped = true;
          break;
        }
        auto read = [store = payloadStore(), id, index] { return store.readBlock(id, index); };
        Bytes block = co_await offload(std::move(read), runtime_);
        if (block.size() > RelayCalls::maxBlockSize)
          throw TransferError(TransferText::invalidBlock);
        co_await RelayCalls::uploadBlock(relay, room, id, static_cast<int>(index),
                                         std::move(block));
      }
      job = deliverable();
      if (stopped || !job || job->cancelCiphertext) co_return;
      co_await RelayCalls::commitJob(relay, room, id);
    }
  }

  // Delivered: not a phase step, the revision stays the host's to raise.
  if (hooks_) co_await hooks_->reach(EngineHold::delivered, id);
  job = deliverable();
  if (!job) co_return;
  StoredPrintJob delivered = *job;
  delivered.uploaded = true;
  delivered.report.phase = direct ? JobPhase::received : JobPhase::atRelay;
  delivered.report.transport = direct ? "direct" : "proxy";
  delivered.report.updatedAt = options_.clock.now();
  save(delivered);
}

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

  // --- Stage 2: deliver the oldest queued jobs ---
  auto selected = listJobs(JobOrder::oldestFirst, [&room](const StoredPrintJob& job) {
    return job.room == room && !job.uploaded && job.ciphertext && !job.report.phase.terminal();
  });
  if (selected.size() > uploadsPerPass) selected.resize(uploadsPerPass);
  for (const auto& chosen : selected) {
    try {
      co_await deliver(connection, chosen.id);
    } catch (const RelayFailure& failure) {
      // The relay let the transfer expire (manifest, missing blocks, a block
      // or the commit): the job ends now, rather than blocking every later
      // pass here and being announced afresh once the relay forgets it.
      if (failure.status != 410) throw;
      endExpiredTransfer(chosen.id);
    }
  }

  // --- Stage 3: cancellations for the host ---
  std::vector<std::string> cancelling;
  for (const auto& [id, job] : jobs_)
    if (job.room == room && job.cancelCiphertext && !job.cancelUploaded) cancelling.push_back(id);
  for (const auto& id : cancelling) {
    auto found = jobs_.find(id);
    if (found == jobs_.end() || !found->second.cancelCiphertext || found->second.cancelUploaded)
      continue;
    bool nothingAtRelay = false;
    try {
      co_await RelayCalls::cancelJob(relay, room, id,
                                     CipherUpload{*found->second.cancelCiphertext, {}, {}});
    } catch (const RelayFailure& failure) {
      if (failure.status != 404) throw;
      nothingAtRelay = true;
    }
    found = jobs_.find(id);
    if (found == jobs_.end()) continue;
    if (nothingAtRelay) {
      // Only an unfinished job ends here; a finished one keeps its end.
      if (!found->second.report.phase.terminal())
        setPhase(id, JobPhase::cancelled, {.message = EngineText::cancelStoredNothingAtRelay});
      dropDocument(id);
      found = jobs_.find(id);
      if (found == jobs_.end()) continue;
    }
    // Once answered (even with "nothing here") the cancellation is not put again.
    StoredPrintJob uploaded = found->second;
    uploaded.cancelUploaded = true;
    save(uploaded);
  }

  // --- Stage 4: the host's status reports ---
  if (hooks_) co_await hooks_->reach(EngineHold::statusList, room);
  RelayStatusList statuses = co_await RelayCalls::statuses(relay, room);
  // A removal meanwhile has ended the room's jobs; no report replaces that end.
  if (revokedMeanwhile(room)) co_return;
  for (const auto& item : statuses.jobs) {
    auto found = jobs_.find(item.id);
    if (found == jobs_.end() || found->second.room != room) continue;
    if (item.hasExpired() && !found->second.report.phase.terminal()) {
      endExpiredTransfer(item.id);
      continue;
    }
    if (!item.ciphertext || found->second.lastRemoteRevision >= item.revision) continue;
    auto report = TransferCrypto::open<JobReport>(
        *item.ciphertext, connection, "status/" + item.id + "/" + std::to_string(item.revision));
    if (report.revision != item.revision) throw TransferError(EngineText::invalidStatusRevision);
    StoredPrintJob taken = found->second;
    taken.report = std::move(report);
    taken.lastRemoteRevision = item.revision;
    if (handedOff(taken.report.phase) || taken.report.phase.terminal()) {
      payloadStore().release(item.id);
      taken.ciphertext.reset();
    }
    save(taken);
  }
}

}  // namespace kv
