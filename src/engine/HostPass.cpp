// The host's pass over one shared printer: the connection test's answer, the
// capability, and (unless the share is paused without a test job) the end of
// jobs whose transfer the relay let expire, the peer's cancellations, the
// ready jobs at the relay, printing, the reports and the withdrawal of a
// finished test job's admission.
//
// Each step is one block below. Every wait lets other engine calls run (the
// direct transport's deliveries, the user's actions), so jobs are looked up
// again by id after each.
#include <filesystem>
#include <set>

#include "engine/EngineText.h"
#include "engine/PrintEngine.h"
#include "records/PrintPermission.h"
#include "records/TransferCrypto.h"
#include "records/TransferError.h"
#include "transport/RelayCalls.h"

namespace kv {

asio::awaitable<void> PrintEngine::hostTick(PrinterConnection connection, bool printJobs) {
  const std::string room = connection.id;
  const RelayClient relay{connection.relay, connection.token};

  // --- Step 1: the shared queue ---
  if (!connection.localQueue) throw TransferError(EngineText::noLocalQueue);
  const std::string queue = *connection.localQueue;

  // --- Step 2: the connection test's answer ---
  co_await answerConnectionTest(connection, *connection.localQueue);

  // --- Step 3: the capability, on every pass (a paused share too) ---
  co_await publishCapability(connection);

  // --- Step 4: a paused share without a test job does nothing more ---
  if (connection.readOnly == true && !connection.allowedTestJobID) co_return;
  // On a paused share only the admitted test job is taken or cancelled.
  auto admitted = [&connection](const std::string& id) {
    return PrintPermission::allows(connection.readOnly, connection.allowedTestJobID, id);
  };
  auto roomJob = [this, &room](const std::string& id) -> const StoredPrintJob* {
    auto found = jobs_.find(id);
    if (found == jobs_.end() || found->second.room != room) return nullptr;
    return &found->second;
  };

  // --- Step 5: the room's job list at the relay ---
  // The jobs still receiving before the list is asked for: each was announced
  // at the relay before this host first heard of it.
  auto receiving = listJobs(JobOrder::oldestFirst, [&room](const StoredPrintJob& job) {
    return job.room == room && job.report.phase == JobPhase::awaitingDocument;
  });
  StreamJobList list = co_await RelayCalls::jobs(relay, room);
  // A removal meanwhile has ended the room's jobs; nothing more for it.
  if (revokedMeanwhile(room)) co_return;
  // One the relay no longer lists has had its transfer expired there: its
  // missing blocks will never come, so it ends and its blocks go.
  std::set<std::string> listed;
  for (const auto& entry : list.jobs) listed.insert(entry.id);
  for (const auto& job : receiving) {
    const StoredPrintJob* current = roomJob(job.id);
    if (current && current->report.phase == JobPhase::awaitingDocument && !listed.contains(job.id))
      endExpiredTransfer(job.id);
  }

  // --- Step 6: the peer's cancellations ---
  for (const auto& entry : list.jobs) {
    if (!entry.command || !admitted(entry.id)) continue;
    // A job the host never saw is made from its manifest, then cancelled.
    if (!roomJob(entry.id)) acceptManifest(entry.ciphertext, entry.id, room);
    const StoredPrintJob* job = roomJob(entry.id);
    if (!job || job->cancelHandled) continue;
    auto cancellation =
        TransferCrypto::open<Cancellation>(*entry.command, connection, "cancel/" + entry.id);
    if (cancellation.job != entry.id || cancellation.action != "cancel")
      throw TransferError(EngineText::invalidCancellation);
    if (!job->report.phase.terminal()) {
      if (job->report.nativeJobID) {
        // CUPS ends the job; its next status reading reports the end.
        const bool handedOver = job->report.phase != JobPhase::created;
        co_await cancelNativeJob(queue, *job->report.nativeJobID);
        // A CUPS job that never got its document has nothing to report: the
        // job ends here, before its blocks go below, instead of failing the
        // hand-over's check for want of them.
        job = roomJob(entry.id);
        if (!handedOver && job && job->report.phase == JobPhase::created)
          setPhase(entry.id, JobPhase::cancelled, {.message = EngineText::cancelledBeforeHandOver});
      } else {
        setPhase(entry.id, JobPhase::cancelled, {.message = EngineText::cancelledBeforeHandOver});
      }
    }
    job = roomJob(entry.id);
    if (!job) continue;
    StoredPrintJob handled = *job;
    handled.cancelHandled = true;
    save(handled);
    payloadStore().release(entry.id);
  }

  // --- Step 7: the ready jobs ---
  for (const auto& entry : list.jobs) {
    if (!entry.fetchable() || !admitted(entry.id)) continue;
    auto waiting = [this, &entry] {
      auto found = jobs_.find(entry.id);
      return found == jobs_.end() || found->second.report.phase == JobPhase::awaitingDocument;
    };
    if (!waiting()) continue;
    FileManifest manifest = acceptManifest(entry.ciphertext, entry.id, room);
    bool moved = false;
    for (std::int64_t index = 0; index < manifest.chunks && !moved; ++index) {
      // Only the blocks not stored yet: a fetch cut short resumes here.
      if (std::filesystem::exists(payloadStore().chunk(entry.id, index))) continue;
      Bytes block =
          co_await RelayCalls::downloadBlock(relay, room, entry.id, static_cast<int>(index));
      // Completed the other way, or ended, while the block came.
      moved = !waiting() || !roomJob(entry.id);
      if (!moved) acceptChunk(block, index, entry.id, room);
    }
    if (moved) continue;
    co_await completeReceiving(entry.id, room, "proxy");
  }

  // --- Step 8: printing, oldest first ---
  if (printJobs) {
    auto printable = listJobs(JobOrder::oldestFirst, [&room](const StoredPrintJob& job) {
      return job.room == room && job.report.phase != JobPhase::awaitingDocument &&
             !job.report.phase.terminal();
    });
    for (const auto& job : printable) co_await processHostJob(job.id, connection, queue);
  }

  // --- Step 9: every report the relay has not accepted yet ---
  auto unpublished = listJobs(JobOrder::oldestFirst, [&room](const StoredPrintJob& job) {
    return job.room == room && job.report.revision > job.lastRemoteRevision;
  });
  for (const auto& job : unpublished) co_await publishReport(job.id, connection);

  // --- Step 10: a finished test job gives its admission back ---
  if (connection.allowedTestJobID) {
    const StoredPrintJob* test = roomJob(*connection.allowedTestJobID);
    if (test && test->report.phase.terminal() &&
        test->lastRemoteRevision >= test->report.revision) {
      auto updated = connections_;
      for (auto& each : updated) {
        if (each.id != room) continue;
        each.allowedTestJobID.reset();
        writeConnections(std::move(updated));
        break;
      }
    }
  }
}

}  // namespace kv
