// The peer's job intake: looking up the room's active connection and its jobs,
// creating a job, attaching its document and cancelling it. The loopback IPP
// printer and the diagnostic modes call these.
#include "engine/EngineText.h"
#include "engine/NotBuilt.h"
#include "engine/PrintEngine.h"
#include "records/TransferError.h"

namespace kv {

asio::awaitable<PrinterConnection> PrintEngine::peer(std::string room) {
  return executor_.run([self = shared_from_this(), room]() -> asio::awaitable<PrinterConnection> {
    const auto* connection = self->activeConnection(room, StationRole::peer);
    if (!connection) throw TransferError(EngineText::noActivePeerConnection);
    co_return *connection;
  });
}

asio::awaitable<std::optional<StoredPrintJob>> PrintEngine::job(std::string room,
                                                                std::int64_t number) {
  return executor_.run([self = shared_from_this(), room,
                        number]() -> asio::awaitable<std::optional<StoredPrintJob>> {
    for (const auto& [id, job] : self->jobs_)
      if (job.room == room && job.localNumber == number) co_return job;
    co_return std::nullopt;
  });
}

asio::awaitable<std::vector<StoredPrintJob>> PrintEngine::roomJobs(std::string room) {
  return executor_.run(
      [self = shared_from_this(), room]() -> asio::awaitable<std::vector<StoredPrintJob>> {
        co_return self->listJobs(JobOrder::byLocalNumber,
                                 [&room](const StoredPrintJob& job) { return job.room == room; });
      });
}

// Checks in order: the active peer connection, a capability that admits the
// job, the options, fewer than 128 unfinished jobs of the room, a free UUID;
// then saves the new job.
asio::awaitable<StoredPrintJob> PrintEngine::createPending(std::string /*room*/,
                                                           std::string /*title*/,
                                                           PrintOptions /*options*/,
                                                           std::optional<std::string> /*jobID*/) {
  return executor_.run([self = shared_from_this()]() -> asio::awaitable<StoredPrintJob> {
    notBuilt("PrintEngine::createPending");
    co_return StoredPrintJob{};
  });
}

// Prepares the document on a worker (sealed blocks and manifest), looks the
// job up again, seals the manifest under "job/<id>" and moves the job to queued
// without the phase step.
asio::awaitable<StoredPrintJob> PrintEngine::attachFile(std::string /*room*/,
                                                        std::int64_t /*number*/,
                                                        std::filesystem::path /*file*/,
                                                        std::string /*format*/) {
  return executor_.run([self = shared_from_this()]() -> asio::awaitable<StoredPrintJob> {
    notBuilt("PrintEngine::attachFile");
    co_return StoredPrintJob{};
  });
}

// Local cancel (cancelled, "Lokal abgebrochen.") while nothing of the job has
// been offered; otherwise the direct transfer is stopped and a sealed
// cancellation ("cancel/<id>") stored once.
asio::awaitable<void> PrintEngine::cancel(std::string /*room*/, std::int64_t /*number*/) {
  return executor_.run([self = shared_from_this()]() -> asio::awaitable<void> {
    notBuilt("PrintEngine::cancel");
    co_return;
  });
}

}  // namespace kv
