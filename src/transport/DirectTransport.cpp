/*
 * Keeps the per-connection state of the direct transport and drives it. The public calls run on
 * the serial executor, which is what lets them share the tables without locks. tick makes or
 * replaces the peer's session and starts a polling task; that task then repeats signalling and
 * hands received messages to receive. A session counts as current while it is in the table, so
 * erasing it there also makes suspended senders give up.
 */
#include "transport/DirectTransport.h"

#include <utility>

#include "base/Uuid.h"

namespace kv {

// The constructor is private, which rules out make_shared, and the object must be owned by a
// shared_ptr because its tasks use shared_from_this and weak_from_this.
std::shared_ptr<DirectTransport> DirectTransport::create(Options options, Runtime& runtime) {
  return std::shared_ptr<DirectTransport>(new DirectTransport(std::move(options), runtime));
}

DirectTransport::DirectTransport(Options options, Runtime& runtime)
    : options_(std::move(options)), executor_(runtime) {}

DirectTransport::~DirectTransport() {
  // The tasks hold the transport weakly and end on their own; this only stops
  // their sleeps early.
  for (auto& [id, task] : polling_) task.cancel();
}

asio::awaitable<void> DirectTransport::forceProxyForProbe(bool value) {
  return executor_.run([self = shared_from_this(), value]() -> asio::awaitable<void> {
    self->forceProxy_ = value;
    co_return;
  });
}

asio::awaitable<void> DirectTransport::reconcile(std::set<std::string> active) {
  return executor_.run([self = shared_from_this(), active]() -> asio::awaitable<void> {
    // Collected first, since stopPolling erases from the map that is being walked.
    std::vector<std::string> gone;
    for (const auto& [id, task] : self->polling_)
      if (!active.contains(id)) gone.push_back(id);
    for (const auto& id : gone) {
      self->stopPolling(id);
      self->sessions_.erase(id);
      self->engines_.erase(id);
      self->signalTimes_.erase(id);
    }
    co_return;
  });
}

asio::awaitable<void> DirectTransport::cancelTransfer(std::string job) {
  return executor_.run([self = shared_from_this(), job]() -> asio::awaitable<void> {
    // Just a mark: transfer looks for it before each block's request.
    self->cancelled_.insert(job);
    co_return;
  });
}

asio::awaitable<void> DirectTransport::tick(PrinterConnection connection, WeakPrintEngine engine) {
  return executor_.run([self = shared_from_this(), connection, engine]() -> asio::awaitable<void> {
    const std::string& id = connection.id;
    self->engines_[id] = engine;
    // A revoked connection loses its task and session at once and gets no signalling pass.
    if (connection.revoked) {
      self->stopPolling(id);
      self->sessions_.erase(id);
      co_return;
    }
    // The peer alone creates sessions here; a host gets its session in signal, when an offer
    // arrives.
    if (connection.role == StationRole::peer) {
      double now = self->options_.clock.now();
      auto session = self->current(id);
      // A failed session is given its time before it goes; one that never got
      // an answer within the description window would stay unusable for good.
      bool replace =
          !session ||
          (session->failed() && now - session->created > self->options_.replaceFailedAfter) ||
          (!session->remoteApplied && now - session->created > self->options_.descriptionWindow);
      // With the default times, a session created at 100 that has failed is kept at 120 and
      // replaced at 131; one that never got an answer is replaced after 220.
      if (replace) {
        auto peer = self->newPeer(true, id);
        // Without a native peer the old session stays in place, and the next tick tries again.
        if (!peer) co_return;
        auto fresh = std::make_shared<Session>();
        fresh->id = Uuid::random().lower();
        fresh->connection = connection;
        fresh->peer = std::move(peer);
        fresh->created = now;
        self->sessions_[id] = std::move(fresh);
      }
    }
    // A host is polled even before it has a session, because the polling passes also look for the
    // offer.
    if (!self->polling_.contains(id)) self->startPolling(connection);
    try {
      co_await self->signal(connection);
    } catch (...) {
      // The next pass starts over.
    }
  });
}

asio::awaitable<std::optional<std::string>> DirectTransport::openSession(std::string connection) {
  return executor_.run(
      [self = shared_from_this(), connection]() -> asio::awaitable<std::optional<std::string>> {
        auto session = self->current(connection);
        if (!session || !session->open()) co_return std::nullopt;
        co_return session->id;
      });
}

// The native peer and the polling task must share one wake, whichever of them asks first;
// otherwise a message would not end the task's wait.
std::shared_ptr<DirectWake> DirectTransport::wakeFor(const std::string& connection) {
  auto& wake = wakes_[connection];
  if (!wake) wake = std::make_shared<DirectWake>();
  return wake;
}

void DirectTransport::startPolling(const PrinterConnection& connection) {
  CancelToken task;
  // This copy is the one stopPolling cancels to end the loop below.
  polling_[connection.id] = task;
  std::weak_ptr<DirectTransport> weak = weak_from_this();
  auto interval = options_.pollInterval;
  auto wake = wakeFor(connection.id);
  executor_.spawn([weak, connection, task, interval, wake]() -> asio::awaitable<void> {
    while (!task.cancelled()) {
      bool more = false;
      {
        // The strong reference lasts for one pass and is released before the wait, so an idle task
        // does not keep the transport alive. The wake is captured separately for the same reason.
        auto self = weak.lock();
        if (!self) co_return;
        more = co_await self->poll(connection, task);
      }
      if (more) {
        // A full pass: the rest is read at once, after others had their turn.
        co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
        continue;
      }
      // The pass interval is the longest wait: an arriving message ends it.
      co_await wake->wait(interval, task);
    }
  });
}

void DirectTransport::stopPolling(const std::string& connection) {
  // A running task still holds its own reference to the wake; a later start gets a new one.
  wakes_.erase(connection);
  auto found = polling_.find(connection);
  if (found == polling_.end()) return;
  found->second.cancel();
  polling_.erase(found);
}

asio::awaitable<bool> DirectTransport::poll(PrinterConnection connection, CancelToken task) {
  try {
    co_await signal(connection);
  } catch (...) {
    // Signalling failures end only that pass.
  }
  // The task may have been stopped while signalling was suspended.
  if (task.cancelled()) co_return false;
  auto session = current(connection.id);
  if (!session) co_return false;
  // The limit keeps a busy connection from holding the executor. With 40 messages waiting, the
  // first pass takes 32 and returns true; the next takes 8, finds the queue empty and returns
  // false.
  for (int i = 0; i < 32; ++i) {
    int length = 0;
    unsigned char* message = KVPeerReceive(session->peer->handle(), &length);
    if (!message) co_return false;
    // Copied so that the native buffer can be freed before anything suspends or throws.
    Bytes data(message, message + length);
    KVFreeBytes(message);
    observe(*session, false, data);
    bool failed = false;
    try {
      // Awaited before the next message is taken, so frames are handled in the order they arrived.
      co_await receive(std::move(data), session);
    } catch (...) {
      failed = true;
    }
    // A cut-off transfer leaves nothing behind but the blocks already stored.
    if (failed) session->clearReceiving();
  }
  co_return true;
}

DirectTransport::SessionPointer DirectTransport::current(const std::string& connection) const {
  auto found = sessions_.find(connection);
  return found == sessions_.end() ? nullptr : found->second;
}

// Compares ids, so it is false both when another session took the place and when the connection
// has none.
bool DirectTransport::isCurrent(const SessionPointer& session) const {
  auto now = current(session->connection.id);
  return now && now->id == session->id;
}

std::shared_ptr<NativeDirectPeer> DirectTransport::newPeer(bool offering,
                                                           const std::string& connection) {
  // An empty setting is passed as null, meaning no ICE server.
  const char* stun = options_.stunServer.empty() ? nullptr : options_.stunServer.c_str();
  KVPeer* handle = KVPeerCreate(stun, offering ? 1 : 0);
  if (!handle) return nullptr;
  auto peer = std::make_shared<NativeDirectPeer>(handle);
  // Arriving messages end the polling task's wait.
  peer->notifyOnMessage(wakeFor(connection));
  return peer;
}

void DirectTransport::observe(const Session& session, bool outgoing, ByteView frame) const {
  if (options_.frameObserver) options_.frameObserver(session.id, outgoing, frame);
}

}  // namespace kv
