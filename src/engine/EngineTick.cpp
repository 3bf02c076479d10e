// The periodic pass: revocation retries, the history purge, the direct
// transport's set of connections, and every active connection's pass; and the
// diagnostic modes' probe pass.
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "base/ScopeGuard.h"
#include "base/SettingsStore.h"
#include "engine/EngineText.h"
#include "engine/PrintEngine.h"
#include "records/TransferError.h"
#include "transport/RelayFailure.h"

namespace kv {

namespace {

constexpr double day = 86400;

// "historyRetentionDays": absent or 0 means 30 days; any other value below 1
// counts as 1 day.
double retentionSeconds(std::optional<std::int64_t> days) {
  std::int64_t value = days.value_or(0);
  if (value == 0) return 30 * day;
  return static_cast<double>(std::max<std::int64_t>(value, 1)) * day;
}

}  // namespace

std::string PrintEngine::describe(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const TransferError& error) {
    return error.message();
  } catch (const RelayFailure& error) {
    return error.errorDescription();
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return EngineText::unknownFailure;
  }
}

asio::awaitable<void> PrintEngine::tick() {
  return executor_.run([self = shared_from_this()]() -> asio::awaitable<void> {
    if (self->ticking_) co_return;
    self->ticking_ = true;
    ScopeGuard reset([&self] { self->ticking_ = false; });
    self->startRevocationRetries();
    self->purge();
    self->endOverdueDocuments();
    co_await self->passAll(true, false);
  });
}

asio::awaitable<void> PrintEngine::probeTick(bool forceProxy) {
  return executor_.run([self = shared_from_this(), forceProxy]() -> asio::awaitable<void> {
    co_await self->directTransport_->forceProxyForProbe(forceProxy);
    co_await self->passAll(false, forceProxy);
  });
}

void PrintEngine::startRevocationRetries() {
  double now = options_.clock.now();
  for (const auto& connection : connections_) {
    if (connection.pendingRevocation != true) continue;
    auto attempted = revocationAttempted_.find(connection.id);
    if (attempted != revocationAttempted_.end() &&
        !(now - attempted->second > options_.revocationSpacing))
      continue;
    // Its own task: the tick does not wait for the relay's answer.
    executor_.spawn([self = shared_from_this(), id = connection.id]() -> asio::awaitable<void> {
      if (self->hooks_) co_await self->hooks_->reach(EngineHold::revocationRetry, id);
      co_await self->retryRevocation(id);
    });
  }
}

void PrintEngine::purge() {
  double cutoff =
      options_.clock.now() - retentionSeconds(settings_->integer("historyRetentionDays"));
  auto old = listJobs(JobOrder::oldestFirst, [cutoff](const StoredPrintJob& job) {
    return job.report.phase.terminal() && job.createdAt < cutoff;
  });
  for (const auto& job : old) {
    releaseBlocksQuietly(job.id);
    std::error_code ignored;
    // A file that stays comes back at the next start and is purged again.
    std::filesystem::remove(jobFile(job.id), ignored);
    jobs_.erase(job.id);
  }
}

void PrintEngine::endOverdueDocuments() {
  try {
    failWaitingForDocument(options_.clock.now() - options_.documentWait,
                           EngineText::documentNeverArrived);
  } catch (const std::exception&) {
    // A job that could not be saved is ended by a later tick.
  }
}

asio::awaitable<void> PrintEngine::passAll(bool printJobs, bool skipHostDirectTick) {
  co_await directTransport_->reconcile(activeIDs());
  std::weak_ptr<ReceivingServices> weak =
      std::static_pointer_cast<ReceivingServices>(shared_from_this());
  // The list as it stands now; a connection added meanwhile gets its first pass
  // with the next tick.
  auto list = connections_;
  for (const auto& connection : list) {
    // Looked up again before each step: a connection removed or revoked while
    // an earlier pass waited gets no pass, which would otherwise bring back its
    // snapshot file and capability, or take reports over jobs its removal ended.
    auto revokedNow = [this, &connection] {
      const auto* current = findConnection(connection.id);
      return !current || current->revoked;
    };
    if (connection.revoked || revokedNow()) continue;
    if (!(skipHostDirectTick && connection.role == StationRole::host)) {
      if (hooks_) co_await hooks_->reach(EngineHold::directTick, connection.id);
      co_await directTransport_->tick(connection, weak);
      if (revokedNow()) continue;
    }
    if (hooks_) co_await hooks_->reach(EngineHold::pass, connection.id);
    if (revokedNow()) continue;
    std::exception_ptr failure;
    try {
      co_await pass(connection, printJobs);
    } catch (...) {
      failure = std::current_exception();
    }
    if (!failure)
      errors_.erase(connection.id);
    else if (!revokedNow())
      errors_[connection.id] = describe(failure);
    // A connection removed or revoked during its pass keeps no text of the
    // failure its end caused: a removal has just forgotten the room's text,
    // and no later pass would ever clear it.
  }
}

asio::awaitable<void> PrintEngine::pass(PrinterConnection connection, bool printJobs) {
  if (hooks_ && hooks_->passStandIn) {
    co_await hooks_->passStandIn(connection, printJobs);
  } else if (connection.role == StationRole::peer) {
    co_await peerTick(connection);
  } else {
    co_await hostTick(connection, printJobs);
  }
}

}  // namespace kv
