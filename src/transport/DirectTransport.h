// The direct transport: one WebRTC data channel per connection, set up through
// the relay's signal mailboxes, over which the peer hands a job's manifest and
// sealed blocks to the host. A service object on its own serial executor; the
// print engine owns the one instance and calls reconcile, tick, send,
// cancelTransfer and forceProxyForProbe.
//
// The peer always offers (and creates the channel "kestrovane-v2"); the host
// answers. Each connection in use has a polling task (a throttled signalling
// pass, then up to 32 received messages; every 20 ms at the latest, at once
// when a message arrives), which is also how a waiting send gets its replies:
// every wait frees the executor, and a reply ends the sender's wait.
//
// Sources by concern: DirectTransport.cpp (the service, tick, reconcile, the
// polling task), DirectSignalling.cpp, DirectSending.cpp, DirectReceiving.cpp;
// DirectFrame and DirectSession hold the frames and the per-connection state.
#pragma once

#include <asio.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "base/Bytes.h"
#include "base/Clock.h"
#include "base/Runtime.h"
#include "records/FilePayload.h"
#include "records/ReceivingServices.h"
#include "records/TransferModels.h"
#include "transport/DirectFrame.h"
#include "transport/DirectSession.h"
#include "transport/DirectWake.h"

namespace kv {

// The timings are configuration so that tests can shorten them.
struct DirectTransportOptions {
  // The one ICE server ("stun:host:3478"); empty for none.
  std::string stunServer = "stun:stun.cloudflare.com:3478";
  Clock clock;
  // How long send waits for an open channel, for the channel to take a
  // frame, and for a reply.
  std::chrono::milliseconds openWait{8000};
  std::chrono::milliseconds handOverWait{10000};
  std::chrono::milliseconds replyWait{15000};
  // A failed peer session is replaced once it is older than this (seconds).
  double replaceFailedAfter = 30;
  // A description is current within this many seconds of its session's
  // creation; a peer session with no answer applied after it is replaced.
  double descriptionWindow = 120;
  // Least time between two reads of the other mailbox (seconds).
  double openReadInterval = 2;
  double setupReadInterval = 0.5;
  std::chrono::milliseconds pollInterval{20};
  std::chrono::milliseconds retryInterval{10};     // a busy channel, a reply not yet there
  std::chrono::milliseconds openPollInterval{50};  // send waiting for an open channel
  // Sees every frame handed to or taken from a channel (diagnostics, tests).
  std::function<void(const std::string& session, bool outgoing, ByteView frame)> frameObserver;
};

class DirectTransport : public std::enable_shared_from_this<DirectTransport> {
 public:
  using Session = DirectSession;
  using Options = DirectTransportOptions;

  static std::shared_ptr<DirectTransport> create(Options options = {},
                                                 Runtime& runtime = Runtime::shared());
  ~DirectTransport();
  DirectTransport(const DirectTransport&) = delete;
  DirectTransport& operator=(const DirectTransport&) = delete;

  // While true every send answers false at once (the transport probe).
  asio::awaitable<void> forceProxyForProbe(bool value);
  // Stops the polling task and drops the session of every connection with a
  // task that is not in `active`.
  asio::awaitable<void> reconcile(std::set<std::string> active);
  // A running or later send of the job stops before its next block.
  asio::awaitable<void> cancelTransfer(std::string job);
  // The per-connection step of every engine tick; never fails.
  asio::awaitable<void> tick(PrinterConnection connection, WeakPrintEngine engine);
  // The peer's side of a job: true when the host holds the whole job, false
  // when the caller must use the relay. Never fails.
  asio::awaitable<bool> send(FileManifest manifest, std::string ciphertext,
                             PrinterConnection connection, FilePayloadStore store);

  // The id of the connection's current session when its channel is open
  // (diagnostics, tests).
  asio::awaitable<std::optional<std::string>> openSession(std::string connection);

 private:
  friend class DirectTransportTestAccess;
  using SessionPointer = std::shared_ptr<Session>;

  DirectTransport(Options options, Runtime& runtime);

  // One signalling pass; may fail.
  asio::awaitable<void> signal(PrinterConnection connection);
  // One polling pass; never fails. True when it stopped at its message limit
  // (more may wait).
  asio::awaitable<bool> poll(PrinterConnection connection, CancelToken task);
  void startPolling(const PrinterConnection& connection);
  void stopPolling(const std::string& connection);

  // Hands one frame to the session's channel, retrying while it is busy.
  asio::awaitable<void> sendBytes(Bytes data, SessionPointer session);
  // The peer's wait for the reply to one request: the "ack", else fails.
  asio::awaitable<DirectControl> awaitReply(std::string request, SessionPointer session);
  // Seals and sends one request of the peer; returns its request id.
  asio::awaitable<std::string> sendRequest(DirectControl control, SessionPointer session);
  asio::awaitable<bool> transfer(FileManifest manifest, std::string ciphertext,
                                 FilePayloadStore store, SessionPointer session);

  // Handles one received frame; a failure makes the polling pass empty the
  // session's receiving tables.
  asio::awaitable<void> receive(Bytes data, SessionPointer session);
  asio::awaitable<void> receiveControl(ByteView envelope, SessionPointer session);
  asio::awaitable<void> receiveData(ByteView frame, SessionPointer session);
  // The host's reply to a request. An "ack" that cannot be sent is followed by
  // an "error" when fallBack is set; a failed "error" is ignored.
  asio::awaitable<void> reply(DirectControl request, std::string type,
                              std::optional<std::string> message, SessionPointer session,
                              bool fallBack);

  SessionPointer current(const std::string& connection) const;
  bool isCurrent(const SessionPointer& session) const;
  // A new bridge peer whose arriving messages wake the connection's polling task.
  std::shared_ptr<NativeDirectPeer> newPeer(bool offering, const std::string& connection);
  std::shared_ptr<DirectWake> wakeFor(const std::string& connection);
  void observe(const Session& session, bool outgoing, ByteView frame) const;

  Options options_;
  SerialExecutor executor_;

  std::map<std::string, SessionPointer> sessions_;
  std::map<std::string, WeakPrintEngine> engines_;
  std::map<std::string, CancelToken> polling_;
  std::map<std::string, std::shared_ptr<DirectWake>> wakes_;
  bool forceProxy_ = false;
  std::set<std::string> cancelled_;
  std::map<std::string, double> signalTimes_;
};

}  // namespace kv
