// Changes of a connection after its share or join: renaming, removal, the
// host's immediate withdrawal, the retried deletion of a removed share's room,
// and pausing or resuming printing of a share. Every change of the list goes
// through writeConnections before it takes effect.
#include <filesystem>
#include <system_error>

#include "base/ScopeGuard.h"
#include "engine/EngineText.h"
#include "engine/PrintEngine.h"
#include "records/PrinterDisplayName.h"
#include "records/TransferError.h"
#include "transport/RelayCalls.h"
#include "transport/RelayFailure.h"

namespace kv {

namespace {

// The position of the first entry with the id that passes the condition; the
// list's size when there is none. Entries are never taken out of the list, so
// a position stays valid across waits.
template <class Condition>
std::size_t positionOf(const std::vector<PrinterConnection>& list, const std::string& id,
                       Condition condition) {
  for (std::size_t i = 0; i < list.size(); ++i)
    if (list[i].id == id && condition(list[i])) return i;
  return list.size();
}

bool notRevoked(const PrinterConnection& connection) {
  return !connection.revoked;
}

}  // namespace

asio::awaitable<void> PrintEngine::renameConnection(std::string id, std::string name) {
  return executor_.run([self = shared_from_this(), id, name]() -> asio::awaitable<void> {
    std::string trimmed = PrinterDisplayName::validate(name);
    auto list = self->connections_;
    auto at = positionOf(list, id, notRevoked);
    if (at == list.size()) throw TransferError(EngineText::printerNoLongerConnected);
    list[at].name = std::move(trimmed);
    self->writeConnections(std::move(list));
    co_return;
  });
}

asio::awaitable<void> PrintEngine::removeConnection(std::string id) {
  return executor_.run([self = shared_from_this(), id]() -> asio::awaitable<void> {
    auto list = self->connections_;
    auto at = positionOf(list, id, notRevoked);
    if (at == list.size()) co_return;
    // Marked and written before the first wait, so a tick that takes the list
    // meanwhile no longer passes this connection.
    list[at].revoked = true;
    list[at].pendingRevocation = list[at].role == StationRole::host;
    self->writeConnections(std::move(list));

    co_await self->directTransport_->reconcile(self->activeIDs());

    // The room's unfinished jobs end here: nothing will follow them any more.
    // A job that may already have reached the other computer is uncertain, not
    // cancelled, since it may still print.
    std::vector<std::string> unfinished;
    for (const auto& [jobID, job] : self->jobs_)
      if (job.room == id && !job.report.phase.terminal()) unfinished.push_back(jobID);
    for (const auto& jobID : unfinished) {
      const StoredPrintJob& job = self->jobs_.at(jobID);
      bool mayHavePrinted = job.uploadAttempted == true || job.report.nativeJobID.has_value() ||
                            handedOff(job.report.phase);
      if (mayHavePrinted)
        self->setPhase(jobID, JobPhase::uncertain, {.message = EngineText::removedJobUncertain});
      else
        self->setPhase(jobID, JobPhase::cancelled, {.message = EngineText::removedJobCancelled});
    }

    self->capabilities_.erase(id);
    self->lastSeen_.erase(id);
    self->errors_.erase(id);
    std::error_code ignored;
    std::filesystem::remove(self->snapshotFile(id), ignored);
  });
}

asio::awaitable<void> PrintEngine::revoke(std::string id) {
  return executor_.run([self = shared_from_this(), id]() -> asio::awaitable<void> {
    auto at = positionOf(self->connections_, id, [](const PrinterConnection&) { return true; });
    if (at == self->connections_.size()) co_return;
    const PrinterConnection connection = self->connections_[at];
    if (connection.role == StationRole::peer)
      throw TransferError(EngineText::revokeOnSharingComputer);

    const RelayClient relay{connection.relay, connection.token};
    self->revoking_.insert(id);
    ScopeGuard done([self, id] { self->revoking_.erase(id); });
    co_await RelayCalls::deleteRoom(relay, id);
    if (self->hooks_) co_await self->hooks_->reach(EngineHold::revocation, id);

    // The entry found before the wait: its position has not moved.
    auto list = self->connections_;
    list[at].revoked = true;
    self->writeConnections(std::move(list));
  });
}

asio::awaitable<void> PrintEngine::setPrintingEnabled(std::string id, bool enabled) {
  return executor_.run([self = shared_from_this(), id, enabled]() -> asio::awaitable<void> {
    auto list = self->connections_;
    auto at = positionOf(list, id, [](const PrinterConnection& connection) {
      return connection.role == StationRole::host && !connection.revoked;
    });
    if (at == list.size()) throw TransferError(EngineText::noOwnShare);
    // Stored as a present value either way; resuming also withdraws an
    // admitted test job, as pausing does.
    list[at].readOnly = !enabled;
    list[at].allowedTestJobID.reset();
    PrinterConnection changed = list[at];
    self->writeConnections(std::move(list));

    // The peer learns of the change now rather than with the next tick.
    co_await self->publishCapability(changed);
  });
}

asio::awaitable<void> PrintEngine::retryRevocation(std::string id) {
  if (revocationRetrying_.contains(id)) co_return;
  auto at = positionOf(connections_, id, [](const PrinterConnection& connection) {
    return connection.pendingRevocation == true;
  });
  if (at == connections_.size()) co_return;
  const RelayClient relay{connections_[at].relay, connections_[at].token};

  revocationRetrying_.insert(id);
  revocationAttempted_[id] = options_.clock.now();
  ScopeGuard done([this, id] { revocationRetrying_.erase(id); });

  bool gone = false;
  try {
    // Any reply that reads as a result counts, whatever it says.
    co_await RelayCalls::deleteRoom(relay, id);
    gone = true;
  } catch (const RelayFailure& failure) {
    gone = failure.status == 404 || failure.status == 410;
  } catch (const std::exception&) {
    // Stays pending; the tick tries again after the spacing.
  }
  if (!gone) co_return;

  auto list = connections_;
  auto entry = positionOf(list, id, [](const PrinterConnection&) { return true; });
  if (entry == list.size()) co_return;
  list[entry].pendingRevocation = false;
  try {
    writeConnections(std::move(list));
  } catch (const std::exception&) {
    // The stored list still says pending, so the memory does too: the room's
    // deletion is sent again after the spacing.
  }
}

}  // namespace kv
