// Test hooks of the print engine. Only the engine's creator can hand them in
// (PrintEngineOptions::hooks; tests and the test node do); an engine without
// them pays one pointer test per hold point, and nothing from outside the
// process can reach them.
//
// Hold points are named places in engine operations. A test arms one, the
// next operations that reach it wait there (freeing the engine's executor, as
// any wait does) until the test releases the point:
//
//   auto hooks = std::make_shared<EngineHooks>();
//   options.hooks = hooks;
//   hooks->arm(EngineHold::pass, room);          // only that room's pass
//   ... start engine->tick() without waiting for it ...
//   hooks->waitHeld(EngineHold::pass, 5s);       // one operation waits there
//   ... change what the waiting operation will find ...
//   hooks->release(EngineHold::pass);
//
// A new hold point is one value of EngineHold plus its name in the table of
// EngineHooks.cpp; in the engine: `if (hooks_) co_await hooks_->reach(point, subject);`.
#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/Runtime.h"
#include "records/TransferModels.h"

namespace kv {

enum class EngineHold {
  // A tick or probe tick, before a connection's DirectTransport::tick; the
  // subject is the connection id.
  directTick,
  // A tick or probe tick, before a connection's peer or host pass; the subject
  // is the connection id.
  pass,
  // The task a tick starts for a removed share's room deletion, before the
  // retry itself; the subject is the connection id.
  revocationRetry,
  // The peer pass, right after the relay accepted a job's announcement and
  // before the direct channel is offered the job; the subject is the job id.
  announced,
  // The peer pass's relay upload, before each block; the subject is the job id.
  blockUpload,
  // The peer pass, after a job went over the direct channel or was committed
  // at the relay and before it is looked up to be marked delivered; the
  // subject is the job id.
  delivered,
  // The peer pass, before it reads the room's status list; the subject is the
  // connection id.
  statusList,
  // Host receiving, after a document's whole check and before its job is
  // looked up again; the subject is the job id.
  documentCheck,
  // Host reports, after the report was sealed and before it is put to the
  // relay; the subject is the job id.
  reportUpload,
  // Host printing, after the job was saved in creating and before CUPS is
  // asked to create its job; the subject is the job id.
  nativeCreation,
  // PrintEngine::attachFile, after the document was prepared and before the
  // job is looked up again; the subject is the room.
  attachPrepared,
  // Capability publishing, after the shared queue was read and before the
  // capability is sealed and stored; the subject is the room.
  publication,
  // PrintEngine::revoke, after the relay deleted the room and before the
  // share is marked revoked; the subject is the room.
  revocation,
};

class EngineHooks {
 public:
  // Replaces the peer and host passes of tick and probe tick (tests of the
  // tick that need passes of their own making). Set before the engine exists.
  std::function<asio::awaitable<void>(PrinterConnection connection, bool printJobs)> passStandIn;
  // Called on the engine's executor right after a job file was written (the
  // test node's --crash-after). Set before the engine exists.
  std::function<void(const StoredPrintJob& job)> jobWritten;

  // From now on operations that reach the point wait there; with a subject,
  // only those about that subject.
  void arm(EngineHold point, std::string subject = {});
  // Disarms the point and lets every operation waiting there go on.
  void release(EngineHold point);
  // How many operations wait at the point now.
  std::size_t held(EngineHold point) const;
  // Waits (blocking the caller) until at least count operations wait there.
  bool waitHeld(EngineHold point, std::chrono::milliseconds timeout, std::size_t count = 1) const;
  // How often operations reached the point, armed or not; with a subject only
  // those about it.
  std::size_t arrivals(EngineHold point, std::string_view subject = {}) const;

  // The engine's side: counts the arrival and, when the point is armed for
  // this subject, waits until it is released.
  asio::awaitable<void> reach(EngineHold point, std::string subject);

  static std::string_view name(EngineHold point);
  static std::optional<EngineHold> fromName(std::string_view name);

 private:
  struct Point {
    bool armed = false;
    std::string subject;                         // empty: every subject
    std::map<std::size_t, CancelToken> waiting;  // by arrival number
    std::map<std::string, std::size_t> arrivals;
  };

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::map<EngineHold, Point> points_;
  std::size_t nextWaiter_ = 1;
};

}  // namespace kv
