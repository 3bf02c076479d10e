// The host's printing of a received job with CUPS: creation of the CUPS job,
// recovery of an interrupted creation, verification and hand-over of the
// document, and the CUPS job's status as the job's phase. Never prints a job a
// second time by itself: before each step that reaches CUPS the job is saved
// in a phase that names the step, and a job found in such a phase ends
// uncertain.
//
// The bridge's calls block; each runs as one task on the worker pool. After
// every wait the job goes on only while it is still in the phase this step
// left it in: an end made meanwhile (a removal) is never stepped over.
#include <string>

#include "engine/EngineText.h"
#include "engine/PrintEngine.h"
#include "printing/PrinterBridge.h"
#include "records/PrintPermission.h"
#include "records/TransferCrypto.h"
#include "records/TransferError.h"

namespace kv {

namespace {

// IPP status of a Get-Job-Attributes for a job the scheduler no longer knows.
constexpr std::int32_t ippNotFound = 0x0406;

// One reading of a CUPS job's status.
struct NativePrintStatus {
  std::int32_t state = 0;  // job-state 3 to 9; 0 when unknown
  std::int32_t ippStatus = 0;
  std::string reasons;
  std::string message;
  std::string printerReasons;
};

NativePrintStatus readStatus(const std::string& queue, std::int32_t native) {
  KVJobStatus status = KVCopyJobStatus(queue.c_str(), native);
  NativePrintStatus reading{status.jobState, status.ippStatus, status.jobStateReasons,
                            status.jobStateMessage, status.printerStateReasons};
  KVFreeJobStatus(&status);
  return reading;
}

// The document into the CUPS job: begin, one write per block, end, all on this
// one worker thread (the open document belongs to it). 0 only when CUPS took
// the whole document.
std::int32_t transferDocument(const std::string& queue, std::int32_t native,
                              const FileManifest& manifest, const FilePayloadStore& store,
                              const PrinterConnection& connection) {
  if (KVBeginPrintDocument(queue.c_str(), native, manifest.format.c_str()) != 0) return -1;
  bool written = true;
  for (std::int64_t index = 0; index < manifest.chunks && written; ++index) {
    try {
      Bytes plaintext =
          FilePayloadStore::open(store.readBlock(manifest.id, index), index, manifest, connection);
      written =
          KVWritePrintBlock(plaintext.data(), static_cast<std::int32_t>(plaintext.size())) == 0;
    } catch (const std::exception&) {
      written = false;
    }
  }
  if (!written) {
    KVCancelPrintJob(queue.c_str(), native);
    return -1;
  }
  return KVEndPrintDocument(queue.c_str());
}

std::string nativeTitle(const std::string& id) {
  return "Kestrovane-" + id;
}

}  // namespace

std::optional<JobPhase> PrintEngine::nativePhase(std::int32_t state, std::string_view reasons) {
  switch (state) {
    case 3:
    case 4:
      return JobPhase::pending;
    case 5:
      return JobPhase::printing;
    case 6:
      return JobPhase::paused;
    case 7:
      return JobPhase::cancelled;
    case 8:
      return JobPhase::failed;
    case 9:
      // The printer holds it in its own queue: CUPS is done, the paper is not.
      return reasons.find("queued-in-device") != std::string_view::npos ? JobPhase::unconfirmed
                                                                        : JobPhase::completed;
    default:
      return std::nullopt;
  }
}

const StoredPrintJob& PrintEngine::jobAfterWait(const std::string& id) const {
  auto found = jobs_.find(id);
  if (found == jobs_.end()) throw TransferError(EngineText::jobMissingLocally);
  return found->second;
}

asio::awaitable<void> PrintEngine::cancelNativeJob(std::string queue, std::int64_t native) {
  auto cancel = [queue, native = static_cast<std::int32_t>(native)] {
    KVCancelPrintJob(queue.c_str(), native);
  };
  co_await offload(std::move(cancel), runtime_);
}

asio::awaitable<void> PrintEngine::processHostJob(std::string id, PrinterConnection connection,
                                                  std::string queue) {
  if (!activeConnection(connection.id, StationRole::host)) co_return;
  // A paused share prints only its admitted test job; the others wait.
  if (!PrintPermission::allows(connection.readOnly, connection.allowedTestJobID, id)) co_return;
  auto found = jobs_.find(id);
  if (found == jobs_.end() || found->second.report.phase.terminal()) co_return;

  switch (found->second.report.phase) {
    case JobPhase::received:
      if (!co_await createNativeJob(id, queue)) co_return;
      co_await handOver(id, connection, queue);
      break;
    case JobPhase::creating:
      co_await recoverCreation(id, queue);
      break;
    case JobPhase::created:
      co_await handOver(id, connection, queue);
      break;
    case JobPhase::sending:
      // The document may be partly in CUPS: never sent again, never cancelled.
      setPhase(id, JobPhase::uncertain, {.message = EngineText::interruptedHandOver});
      break;
    case JobPhase::submitted:
    case JobPhase::pending:
    case JobPhase::printing:
    case JobPhase::paused:
      if (found->second.report.nativeJobID) co_await followNativeJob(id, queue);
      break;
    default:
      break;
  }
}

asio::awaitable<bool> PrintEngine::createNativeJob(std::string id, std::string queue) {
  // Saved before anything reaches CUPS: a crash from here on is found in creating.
  setPhase(id, JobPhase::creating);
  if (hooks_) co_await hooks_->reach(EngineHold::nativeCreation, id);
  const auto& job = jobAfterWait(id);
  auto create = [queue, title = nativeTitle(id), options = job.options] {
    const Bytes empty;
    const Bytes& settings = options.jobTemplate ? *options.jobTemplate : empty;
    return KVCreatePrintJobWithSettings(
        queue.c_str(), title.c_str(), options.copies, options.sides.c_str(), options.media.c_str(),
        options.color.c_str(), settings.data(), static_cast<std::int32_t>(settings.size()));
  };
  std::int32_t native = co_await offload(std::move(create), runtime_);

  auto phase = jobs_.contains(id) ? std::optional(jobs_.at(id).report.phase) : std::nullopt;
  if (phase != JobPhase::creating) {
    // Ended meanwhile (a removal cancels a job CUPS has not got yet): the CUPS
    // job made for it must not print.
    if (native >= 1) co_await cancelNativeJob(queue, native);
    jobAfterWait(id);
    co_return false;
  }
  if (native < 1) {
    setPhase(id, JobPhase::uncertain, {.message = EngineText::creationUnconfirmed});
    co_return false;
  }
  setPhase(id, JobPhase::created, {.nativeJobID = native});
  co_return true;
}

asio::awaitable<void> PrintEngine::recoverCreation(std::string id, std::string queue) {
  auto find = [queue, title = nativeTitle(id)] {
    return KVFindPrintJob(queue.c_str(), title.c_str());
  };
  std::int32_t native = co_await offload(std::move(find), runtime_);
  if (jobAfterWait(id).report.phase != JobPhase::creating) co_return;
  // Whether the document reached it is unknown: nothing is sent, nothing cancelled.
  if (native >= 1)
    setPhase(id, JobPhase::uncertain, {.message = EngineText::recoveredJob, .nativeJobID = native});
  else
    setPhase(id, JobPhase::uncertain, {.message = EngineText::crashDuringCreation});
}

asio::awaitable<void> PrintEngine::handOver(std::string id, PrinterConnection connection,
                                            std::string queue) {
  const auto& job = jobAfterWait(id);
  if (!job.ciphertext || !job.report.nativeJobID) throw TransferError(EngineText::jobDataMissing);
  const std::int64_t native = *job.report.nativeJobID;
  if (job.payloadVersion != payload::manifestVersion) {
    setPhase(id, JobPhase::uncertain, {.message = EngineText::oldJobNotReprinted});
    co_return;
  }
  auto manifest = TransferCrypto::open<FileManifest>(*job.ciphertext, connection, "job/" + id);

  // The whole document once more before any byte of it reaches CUPS.
  auto verify = [store = payloadStore(), manifest, connection] {
    try {
      store.verify(manifest, connection);
      return true;
    } catch (const std::exception&) {
      return false;
    }
  };
  bool verified = co_await offload(std::move(verify), runtime_);
  JobPhase now = jobAfterWait(id).report.phase;
  if (now != JobPhase::created) {
    if (now == JobPhase::cancelled) co_await cancelNativeJob(queue, native);
    co_return;
  }
  if (!verified) {
    co_await cancelNativeJob(queue, native);
    if (jobAfterWait(id).report.phase != JobPhase::created) co_return;
    setPhase(id, JobPhase::failed, {.message = EngineText::jobDataUnverified});
    co_return;
  }

  // Saved before the first byte: a crash from here on is found in sending.
  setPhase(id, JobPhase::sending);
  auto transfer = [queue, native = static_cast<std::int32_t>(native), manifest,
                   store = payloadStore(), connection] {
    return transferDocument(queue, native, manifest, store, connection);
  };
  std::int32_t result = co_await offload(std::move(transfer), runtime_);
  if (jobAfterWait(id).report.phase != JobPhase::sending) co_return;
  if (result != 0) {
    setPhase(id, JobPhase::uncertain, {.message = EngineText::handOverUnconfirmed});
    co_return;
  }
  setPhase(id, JobPhase::submitted, {.message = EngineText::handedToPrintSystem});
  dropDocument(id);
  co_await followNativeJob(id, queue);
}

asio::awaitable<void> PrintEngine::followNativeJob(std::string id, std::string queue) {
  const auto& job = jobAfterWait(id);
  if (!job.report.nativeJobID) co_return;
  const JobPhase before = job.report.phase;
  auto read = [queue, native = static_cast<std::int32_t>(*job.report.nativeJobID)] {
    return readStatus(queue, native);
  };
  NativePrintStatus status = co_await offload(std::move(read), runtime_);
  if (jobAfterWait(id).report.phase != before) co_return;

  if (status.state == 0 && status.ippStatus == ippNotFound) {
    // Purged from the scheduler: no state will ever come; the job ends here
    // instead of being asked on every tick.
    setPhase(id, JobPhase::unconfirmed);
    co_return;
  }
  auto phase = nativePhase(status.state, status.reasons);
  if (!phase) co_return;
  setPhase(id, *phase,
           {.message = status.message,
            .reasons = status.reasons,
            .printerReasons = status.printerReasons});
}

}  // namespace kv
