// The host's receiving of a job, whichever way it comes (the relay in the host
// pass, the data channel through the direct transport): the sealed manifest,
// the sealed blocks, the whole-document check and the move to received; and
// the sealed status reports put to the relay.
#include "base/UnicodeText.h"
#include "base/Utf8.h"
#include "engine/EngineText.h"
#include "engine/PrintEngine.h"
#include "records/PrintPermission.h"
#include "records/TransferCrypto.h"
#include "records/TransferError.h"
#include "transport/RelayCalls.h"

namespace kv {

namespace {

// Code points a stored title keeps at most, ten per character: room for the
// clusters of any script, not for a flood of combining marks that would make
// one cluster of megabytes.
constexpr std::size_t titleCodePoints = 10 * payload::titleLimit;

// The peer's title as this computer keeps it: one line ("Rechnung\nMärz"
// reads "Rechnung März") without control characters, cut as the peer cuts its
// own titles.
std::string incomingTitle(const std::string& title) {
  auto cut = unicode::cutGraphemes(unicode::singleLine(title), payload::titleLimit);
  return std::string(utf8::cutCodePoints(cut, titleCodePoints));
}

}  // namespace

FileManifest PrintEngine::acceptManifest(const std::string& ciphertext, const std::string& id,
                                         const std::string& room) {
  // The stored connection, never the caller's copy: its key, pause and test job.
  const auto* connection = activeConnection(room, StationRole::host);
  if (!connection) throw TransferError(EngineText::shareNotActive);
  auto manifest = TransferCrypto::open<FileManifest>(ciphertext, *connection, "job/" + id);
  manifest.validate(options_.clock.now());
  if (manifest.id != id ||
      !PrintPermission::allows(connection->readOnly, connection->allowedTestJobID, id))
    throw TransferError(EngineText::printingLocked);

  auto found = jobs_.find(id);
  if (found != jobs_.end()) {
    const auto& job = found->second;
    // The same job offered again (the other way, or a later pass) changes nothing.
    if (job.room == room && (!job.ciphertext || *job.ciphertext == ciphertext)) return manifest;
    throw TransferError(EngineText::jobIDAlreadyUsed);
  }

  StoredPrintJob job =
      newJob(id, room, incomingTitle(manifest.title), manifest.options, JobDirection::incoming);
  job.sender = manifest.sender;
  job.ciphertext = ciphertext;
  save(job);
  return manifest;
}

void PrintEngine::acceptChunk(ByteView data, std::int64_t index, const std::string& id,
                              const std::string& room) {
  auto found = jobs_.find(id);
  const auto* connection = activeConnection(room, StationRole::host);
  if (found == jobs_.end() || found->second.room != room ||
      found->second.report.phase != JobPhase::awaitingDocument || !connection ||
      !found->second.ciphertext)
    throw TransferError(EngineText::jobReceivesNoData);
  auto manifest =
      TransferCrypto::open<FileManifest>(*found->second.ciphertext, *connection, "job/" + id);
  // Checked whole before it is stored; the same bytes again are accepted.
  payloadStore().receive(data, index, manifest, *connection);
}

asio::awaitable<FileManifest> PrintEngine::receiveManifest(std::string ciphertext, std::string id,
                                                           PrinterConnection connection) {
  return executor_.run([self = shared_from_this(), ciphertext = std::move(ciphertext),
                        id = std::move(id),
                        room = connection.id]() -> asio::awaitable<FileManifest> {
    co_return self->acceptManifest(ciphertext, id, room);
  });
}

asio::awaitable<bool> PrintEngine::hasReceived(std::string id, std::string room) {
  return executor_.run([self = shared_from_this(), id = std::move(id),
                        room = std::move(room)]() -> asio::awaitable<bool> {
    auto found = self->jobs_.find(id);
    co_return found != self->jobs_.end() && found->second.room == room &&
        found->second.report.phase != JobPhase::awaitingDocument;
  });
}

asio::awaitable<void> PrintEngine::receiveChunk(Bytes data, std::int64_t index, std::string job,
                                                std::string room) {
  return executor_.run([self = shared_from_this(), data = std::move(data), index,
                        job = std::move(job), room = std::move(room)]() -> asio::awaitable<void> {
    self->acceptChunk(data, index, job, room);
    co_return;
  });
}

asio::awaitable<void> PrintEngine::finishReceiving(std::string id, std::string room,
                                                   std::string transport) {
  return executor_.run([self = shared_from_this(), id = std::move(id), room = std::move(room),
                        transport = std::move(transport)]() -> asio::awaitable<void> {
    co_await self->completeReceiving(id, room, transport);
  });
}

asio::awaitable<void> PrintEngine::completeReceiving(std::string id, std::string room,
                                                     std::string transport) {
  auto found = jobs_.find(id);
  if (found == jobs_.end() || found->second.room != room)
    throw TransferError(EngineText::jobMissing);
  if (found->second.report.phase != JobPhase::awaitingDocument) co_return;
  const auto* active = activeConnection(room, StationRole::host);
  if (!active || !found->second.ciphertext) throw TransferError(EngineText::noActiveShare);
  PrinterConnection connection = *active;
  auto manifest =
      TransferCrypto::open<FileManifest>(*found->second.ciphertext, connection, "job/" + id);

  // Every block read, opened and hashed once more, away from the engine.
  auto check = [store = payloadStore(), manifest, connection] {
    store.verify(manifest, connection);
  };
  co_await offload(std::move(check), runtime_);
  if (hooks_) co_await hooks_->reach(EngineHold::documentCheck, id);

  found = jobs_.find(id);
  if (found == jobs_.end()) throw TransferError(EngineText::jobMissingLocally);
  // Finished meanwhile by the other way, cancelled by the peer or printed:
  // nothing goes back to received.
  if (found->second.report.phase != JobPhase::awaitingDocument) co_return;
  // One phase step with the transport: one revision, however the job came.
  setPhase(id, JobPhase::received, {.transport = transport});

  // The share as it stands now; a withdrawn one gets no more reports.
  active = activeConnection(room, StationRole::host);
  if (!active) co_return;
  connection = *active;
  co_await publishReport(id, connection);
}

asio::awaitable<void> PrintEngine::publishReport(std::string id, PrinterConnection connection) {
  auto found = jobs_.find(id);
  if (found == jobs_.end()) co_return;
  const auto& job = found->second;
  if (job.report.revision <= job.lastRemoteRevision) co_return;
  const std::int64_t revision = job.report.revision;
  const JobPhase phase = job.report.phase;

  std::string sealed;
  if (job.statusCiphertext) {
    // Made once per revision: a retried upload sends the same text.
    sealed = *job.statusCiphertext;
  } else {
    sealed = TransferCrypto::seal(job.report, connection,
                                  "status/" + id + "/" + std::to_string(revision));
    StoredPrintJob withSealed = job;
    withSealed.statusCiphertext = sealed;
    save(withSealed);
  }

  auto upload = StreamStatusUpload::forPhase(sealed, revision, phase);
  if (hooks_) co_await hooks_->reach(EngineHold::reportUpload, id);
  co_await RelayCalls::reportStatus(RelayClient{connection.relay, connection.token}, connection.id,
                                    id, upload);

  found = jobs_.find(id);
  // A report that moved on during the upload is published by a later pass.
  if (found == jobs_.end() || found->second.report.revision != revision) co_return;
  StoredPrintJob accepted = found->second;
  accepted.lastRemoteRevision = revision;
  save(accepted);
}

}  // namespace kv
