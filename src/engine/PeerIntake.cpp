// The peer's job intake: looking up the room's active connection and its jobs,
// creating a job, attaching its document and cancelling it. The loopback IPP
// printer and the diagnostic modes call these.
#include <algorithm>

#include "base/ScopeGuard.h"
#include "base/SettingsStore.h"
#include "base/UnicodeText.h"
#include "base/Uuid.h"
#include "engine/EngineText.h"
#include "engine/PrintEngine.h"
#include "records/PrintPermission.h"
#include "records/TransferCrypto.h"
#include "records/TransferError.h"

namespace kv {

namespace {

constexpr std::size_t unfinishedJobLimit = 128;

// Nothing of the job can have left this computer yet.
bool cancelsLocally(const StoredPrintJob& job) {
  return job.report.phase == JobPhase::awaitingDocument ||
         (job.report.phase == JobPhase::queued && job.uploadAttempted != true);
}

}  // namespace

asio::awaitable<PrinterConnection> PrintEngine::peer(std::string room) {
  return executor_.run([self = shared_from_this(), room]() -> asio::awaitable<PrinterConnection> {
    co_return self->activePeer(room);
  });
}

asio::awaitable<std::optional<StoredPrintJob>> PrintEngine::job(std::string room,
                                                                std::int64_t number) {
  return executor_.run([self = shared_from_this(), room,
                        number]() -> asio::awaitable<std::optional<StoredPrintJob>> {
    co_return self->roomJob(room, number);
  });
}

asio::awaitable<std::vector<StoredPrintJob>> PrintEngine::roomJobs(std::string room) {
  return executor_.run(
      [self = shared_from_this(), room]() -> asio::awaitable<std::vector<StoredPrintJob>> {
        co_return self->listJobs(JobOrder::byLocalNumber,
                                 [&room](const StoredPrintJob& job) { return job.room == room; });
      });
}

const PrinterConnection& PrintEngine::activePeer(const std::string& room) const {
  const auto* connection = activeConnection(room, StationRole::peer);
  if (!connection) throw TransferError(EngineText::noActivePeerConnection);
  return *connection;
}

std::optional<StoredPrintJob> PrintEngine::roomJob(const std::string& room,
                                                   std::int64_t number) const {
  for (const auto& [id, job] : jobs_)
    if (job.room == room && job.localNumber == number) return job;
  return std::nullopt;
}

PrintSender PrintEngine::currentSender() const {
  auto sources = PrintSenderSources::system();
  // The engine's own settings, so a station (or a test) names its sender itself.
  sources.settingName = [settings = settings_] { return settings->string("senderDisplayName"); };
  return PrintSender::current(sources);
}

// Checks in order: the active peer connection, a capability that admits the
// job, the options, fewer than 128 unfinished jobs of the room, a free UUID;
// then saves the new job. Nothing suspends, so nothing can change between the
// checks and the save.
asio::awaitable<StoredPrintJob> PrintEngine::createPending(std::string room, std::string title,
                                                           PrintOptions options,
                                                           std::optional<std::string> jobID) {
  return executor_.run([self = shared_from_this(), room, title, options,
                        jobID]() -> asio::awaitable<StoredPrintJob> {
    self->activePeer(room);
    auto capability = self->capabilities_.find(room);
    if (capability == self->capabilities_.end() ||
        !PrintPermission::allows(capability->second.readOnly, capability->second.allowedTestJobID,
                                 jobID))
      throw TransferError(EngineText::printerNotReady);
    options.validate();
    auto unfinished = std::count_if(self->jobs_.begin(), self->jobs_.end(), [&](const auto& each) {
      return each.second.room == room && !each.second.report.phase.terminal();
    });
    if (static_cast<std::size_t>(unfinished) >= unfinishedJobLimit)
      throw TransferError(EngineText::localQueueFull);
    std::string id = jobID ? *jobID : Uuid::random().lower();
    if (!isUuid(id) || self->jobs_.count(id)) throw TransferError(EngineText::jobIDInvalidOrUsed);

    StoredPrintJob job = self->newJob(id, room, unicode::cutGraphemes(title, payload::titleLimit),
                                      options, JobDirection::outgoing);
    job.sender = self->currentSender();
    self->save(job);
    co_return job;
  });
}

// Prepares the document on a worker (sealed blocks and manifest), looks the
// job up again, seals the manifest under "job/<id>" and moves the job to queued
// without the phase step (the revision stays).
asio::awaitable<StoredPrintJob> PrintEngine::attachFile(std::string room, std::int64_t number,
                                                        std::filesystem::path file,
                                                        std::string format) {
  return executor_.run(
      [self = shared_from_this(), room, number, file, format]() -> asio::awaitable<StoredPrintJob> {
        PrinterConnection connection = self->activePeer(room);
        auto found = self->roomJob(room, number);
        // A document already being prepared for the job counts as its
        // document: two preparations would write into the same folder.
        if (!found || found->report.phase != JobPhase::awaitingDocument ||
            self->preparing_.contains(found->id))
          throw TransferError(EngineText::jobExpectsNoDocument);
        const std::string id = found->id;
        self->preparing_.insert(id);
        ScopeGuard prepared([&self, id] { self->preparing_.erase(id); });

        auto prepare = [store = self->payloadStore(), file, id, title = found->title, format,
                        options = found->options, connection, sender = found->sender] {
          return store.prepare(file, id, title, format, options, connection, sender);
        };
        FileManifest manifest = co_await offload(std::move(prepare), self->runtime_);
        if (self->hooks_) co_await self->hooks_->reach(EngineHold::attachPrepared, room);

        auto current = self->jobs_.find(id);
        if (current == self->jobs_.end() || current->second.report.phase.terminal()) {
          // Ended or gone meanwhile: these blocks are nobody's document.
          self->releaseBlocksQuietly(id);
          throw TransferError(EngineText::jobWasCancelled);
        }
        // A job that moved on keeps its blocks: they are its document.
        if (current->second.report.phase != JobPhase::awaitingDocument)
          throw TransferError(EngineText::jobExpectsNoDocument);
        StoredPrintJob job = current->second;
        job.ciphertext = TransferCrypto::seal(manifest, connection, "job/" + id);
        job.payloadVersion = payload::manifestVersion;
        job.report.phase = JobPhase::queued;
        job.report.updatedAt = self->options_.clock.now();
        self->save(job);
        co_return job;
      });
}

// Local cancel ("Lokal abgebrochen.") while nothing of the job has been
// offered; otherwise the direct transfer is stopped and a sealed cancellation
// ("cancel/<id>") stored once, for the peer pass to deliver.
asio::awaitable<void> PrintEngine::cancel(std::string room, std::int64_t number) {
  return executor_.run([self = shared_from_this(), room, number]() -> asio::awaitable<void> {
    PrinterConnection connection = self->activePeer(room);
    auto found = self->roomJob(room, number);
    if (!found || found->report.phase.terminal())
      throw TransferError(EngineText::jobCannotBeCancelled);
    const std::string id = found->id;

    if (cancelsLocally(*found)) {
      self->setPhase(id, JobPhase::cancelled, {.message = EngineText::cancelledLocally});
      self->dropDocument(id);
      co_return;
    }

    co_await self->directTransport_->cancelTransfer(id);
    auto current = self->jobs_.find(id);
    if (current == self->jobs_.end()) throw TransferError(EngineText::jobMissingLocally);
    if (current->second.cancelCiphertext) co_return;
    StoredPrintJob job = current->second;
    job.cancelCiphertext =
        TransferCrypto::seal(Cancellation{id, "cancel"}, connection, "cancel/" + id);
    self->save(job);
  });
}

asio::awaitable<StoredPrintJob> PrintEngine::attachFileOrAbandon(StoredPrintJob job,
                                                                 std::filesystem::path file,
                                                                 std::string format) {
  auto self = shared_from_this();
  std::exception_ptr failure;
  try {
    co_return co_await self->attachFile(job.room, job.localNumber, file, format);
  } catch (...) {
    failure = std::current_exception();
  }
  co_await self->abandonDocument(job.id, describe(failure));
  std::rethrow_exception(failure);
}

// The job's document could not be attached. A job still waiting for it ends as
// failed, so the CUPS queue that polls it sees it end and moves on; the blocks
// go unless the job has moved on meanwhile (queued and beyond), in which case
// they are its document.
asio::awaitable<void> PrintEngine::abandonDocument(std::string id, std::string message) {
  return executor_.run([self = shared_from_this(), id, message]() -> asio::awaitable<void> {
    // Another attachment is preparing the job's document: the job and the
    // blocks are that one's.
    if (self->preparing_.contains(id)) co_return;
    auto found = self->jobs_.find(id);
    if (found != self->jobs_.end() && found->second.report.phase == JobPhase::awaitingDocument) {
      try {
        self->setPhase(id, JobPhase::failed, {.message = message});
      } catch (const std::exception&) {
        // The job stays as it is; its blocks go below all the same.
      }
    }
    found = self->jobs_.find(id);
    bool movedOn = found != self->jobs_.end() &&
                   found->second.report.phase != JobPhase::awaitingDocument &&
                   !found->second.report.phase.terminal();
    if (!movedOn) self->releaseBlocksQuietly(id);
    co_return;
  });
}

}  // namespace kv
