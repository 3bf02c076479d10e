// Reaches into a PrintEngine's tables and private steps, always on the
// engine's own executor, for tests and the test node: read and plant jobs,
// connections, capabilities and the room tables; run the job store's steps
// and the engine's internal operations. Blocking (runBlocking): never call it
// on a thread of the runtime.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/PrintEngine.h"

namespace kv {

class PrintEngineTestAccess {
 public:
  // Runs fn(engine) on the engine's executor and waits for its value.
  template <class F>
  static auto onExecutor(PrintEngine& engine, F fn) {
    using T = std::invoke_result_t<F&, PrintEngine&>;
    auto* self = &engine;
    return runBlocking(engine.executor_.run([self, fn]() -> asio::awaitable<T> {
      if constexpr (std::is_void_v<T>) {
        fn(*self);
        co_return;
      } else {
        co_return fn(*self);
      }
    }));
  }
  // The same for an awaitable step of the engine (private operations).
  template <class F>
  static auto awaitOnExecutor(PrintEngine& engine, F fn) {
    using A = std::invoke_result_t<F&, PrintEngine&>;
    using T = typename detail::AwaitableValue<A>::type;
    auto* self = &engine;
    auto keep = engine.shared_from_this();
    return runBlocking(engine.executor_.run([self, keep, fn]() -> asio::awaitable<T> {
      if constexpr (std::is_void_v<T>) {
        co_await fn(*self);
      } else {
        co_return co_await fn(*self);
      }
    }));
  }

  // --- Tables ---
  static std::map<std::string, StoredPrintJob> jobs(PrintEngine& engine) {
    return onExecutor(engine, [](PrintEngine& e) { return e.jobs_; });
  }
  static std::optional<StoredPrintJob> job(PrintEngine& engine, const std::string& id) {
    return onExecutor(engine, [id](PrintEngine& e) -> std::optional<StoredPrintJob> {
      auto found = e.jobs_.find(id);
      if (found == e.jobs_.end()) return std::nullopt;
      return found->second;
    });
  }
  // Into the table only; the job file is left as it is.
  static void plantJob(PrintEngine& engine, StoredPrintJob job) {
    onExecutor(engine, [job](PrintEngine& e) { e.jobs_[job.id] = job; });
  }
  static std::vector<PrinterConnection> connections(PrintEngine& engine) {
    return onExecutor(engine, [](PrintEngine& e) { return e.connections_; });
  }
  // Replaces the list in memory, without the vault.
  static void plantConnections(PrintEngine& engine, std::vector<PrinterConnection> list) {
    onExecutor(engine, [list](PrintEngine& e) { e.connections_ = list; });
  }
  static std::map<std::string, PrinterCapability> capabilities(PrintEngine& engine) {
    return onExecutor(engine, [](PrintEngine& e) { return e.capabilities_; });
  }
  static void plantCapability(PrintEngine& engine, const std::string& room,
                              PrinterCapability capability) {
    onExecutor(engine, [room, capability](PrintEngine& e) { e.capabilities_[room] = capability; });
  }
  static std::map<std::string, double> lastSeen(PrintEngine& engine) {
    return onExecutor(engine, [](PrintEngine& e) { return e.lastSeen_; });
  }
  static std::map<std::string, std::string> errors(PrintEngine& engine) {
    return onExecutor(engine, [](PrintEngine& e) { return e.errors_; });
  }
  static void plantError(PrintEngine& engine, const std::string& room, std::string text) {
    onExecutor(engine, [room, text](PrintEngine& e) { e.errors_[room] = text; });
  }
  static std::map<std::string, double> revocationAttempted(PrintEngine& engine) {
    return onExecutor(engine, [](PrintEngine& e) { return e.revocationAttempted_; });
  }
  static void plantRevocationAttempt(PrintEngine& engine, const std::string& room, double at) {
    onExecutor(engine, [room, at](PrintEngine& e) { e.revocationAttempted_[room] = at; });
  }
  static bool ticking(PrintEngine& engine) {
    return onExecutor(engine, [](PrintEngine& e) { return e.ticking_; });
  }
  static std::shared_ptr<DirectTransport> directTransport(PrintEngine& engine) {
    return engine.directTransport_;
  }
  // The engine's strand: a cancellation for an engine operation is emitted
  // there, since asio hands it on synchronously to the operation's own waits.
  static Strand strand(PrintEngine& engine) { return engine.executor_.strand(); }

  // --- Connection test and revocation: the host's answer step, its kept
  // answers, the retry of a removed share's room deletion ---
  static void answerConnectionTest(PrintEngine& engine, PrinterConnection connection,
                                   std::string queue) {
    awaitOnExecutor(engine, [connection, queue](PrintEngine& e) {
      return e.answerConnectionTest(connection, queue);
    });
  }
  // Room to (request id, sealed answer).
  static std::map<std::string, std::pair<std::string, std::string>> testReplies(
      PrintEngine& engine) {
    return onExecutor(engine, [](PrintEngine& e) { return e.testReplies_; });
  }
  static std::set<std::string> revocationRetrying(PrintEngine& engine) {
    return onExecutor(engine, [](PrintEngine& e) { return e.revocationRetrying_; });
  }
  static void retryRevocation(PrintEngine& engine, std::string id) {
    awaitOnExecutor(engine, [id](PrintEngine& e) { return e.retryRevocation(id); });
  }

  // --- Job store steps ---
  static void save(PrintEngine& engine, StoredPrintJob job) {
    onExecutor(engine, [job](PrintEngine& e) { e.save(job); });
  }
  static void setPhase(PrintEngine& engine, const std::string& id, JobPhase phase,
                       ReportFields fields = {}) {
    onExecutor(engine, [id, phase, fields](PrintEngine& e) { e.setPhase(id, phase, fields); });
  }
  static void writeConnections(PrintEngine& engine, std::vector<PrinterConnection> list) {
    onExecutor(engine, [list](PrintEngine& e) { e.writeConnections(list); });
  }
  // For code that already runs on the engine's strand (a hook or pass stand-in):
  // changes the list as the engine holds it and writes it as the engine does.
  static void changeConnectionsHere(
      PrintEngine& engine, const std::function<void(std::vector<PrinterConnection>&)>& change) {
    auto list = engine.connections_;
    change(list);
    engine.writeConnections(std::move(list));
  }
  using JobOrder = PrintEngine::JobOrder;
  // The ids of every job in the order.
  static std::vector<std::string> jobOrder(PrintEngine& engine, JobOrder order) {
    return onExecutor(engine, [order](PrintEngine& e) {
      std::vector<std::string> ids;
      for (const auto& job : e.listJobs(order)) ids.push_back(job.id);
      return ids;
    });
  }
  static std::int64_t nextLocalNumber(PrintEngine& engine) {
    return onExecutor(engine, [](PrintEngine& e) { return e.nextLocalNumber(); });
  }
  static void purge(PrintEngine& engine) {
    onExecutor(engine, [](PrintEngine& e) { e.purge(); });
  }
  // The sender a new job would carry (from the engine's settings).
  static PrintSender currentSender(PrintEngine& engine) {
    return onExecutor(engine, [](PrintEngine& e) { return e.currentSender(); });
  }

  // --- Passes and their steps, one at a time (they throw what they fail with) ---
  static void peerTick(PrintEngine& engine, PrinterConnection connection) {
    awaitOnExecutor(engine, [connection](PrintEngine& e) { return e.peerTick(connection); });
  }
  static void hostTick(PrintEngine& engine, PrinterConnection connection, bool printJobs) {
    awaitOnExecutor(engine, [connection, printJobs](PrintEngine& e) {
      return e.hostTick(connection, printJobs);
    });
  }
  static void publishCapability(PrintEngine& engine, PrinterConnection connection) {
    awaitOnExecutor(engine,
                    [connection](PrintEngine& e) { return e.publishCapability(connection); });
  }
  static void publishReport(PrintEngine& engine, std::string id, PrinterConnection connection) {
    awaitOnExecutor(engine,
                    [id, connection](PrintEngine& e) { return e.publishReport(id, connection); });
  }
  static void processHostJob(PrintEngine& engine, std::string id, PrinterConnection connection,
                             std::string queue) {
    awaitOnExecutor(engine, [id, connection, queue](PrintEngine& e) {
      return e.processHostJob(id, connection, queue);
    });
  }
  static std::optional<JobPhase> nativePhase(std::int32_t state, std::string_view reasons) {
    return PrintEngine::nativePhase(state, reasons);
  }
  // The port a join would take now (its hold let go at once).
  static std::optional<std::uint16_t> freeLoopbackPort(PrintEngine& engine) {
    return onExecutor(engine, [](PrintEngine& e) -> std::optional<std::uint16_t> {
      auto hold = e.holdFreeLoopbackPort();
      if (!hold) return std::nullopt;
      return hold->port();
    });
  }
};

}  // namespace kv
