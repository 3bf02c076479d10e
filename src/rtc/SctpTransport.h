// SCTP over the DTLS transport through usrsctp on AF_CONN: one association,
// messages on numbered streams with a payload protocol id, a send queue per
// transport whose bytes are each stream's buffered amount, and stream resets
// for closing channels.
//
// usrsctp's own threads only wake the transport's worker thread, which reads
// the socket and flushes the send queue; received messages are handed to the
// callbacks on that worker thread. Packets arrive in batches, go into usrsctp
// under one lock, and wake the worker at most once per batch: when something
// can be read, or when a queued message waits for send space that is now free.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "base/Bytes.h"

struct socket;

namespace kv::rtc {

class SctpTransport {
 public:
  enum class State { idle, connecting, connected, disconnected, failed };
  // Payload protocol identifiers of WebRTC data channels (RFC 8831).
  enum Ppid : std::uint32_t {
    control = 50,
    text = 51,
    binary = 53,
    textEmpty = 56,
    binaryEmpty = 57,
  };
  struct Message {
    std::uint16_t stream;
    std::uint32_t ppid;
    Bytes data;
  };
  struct Callbacks {
    // Packets to the layer below, in order; the views are valid during the call.
    std::function<bool(std::span<const ByteView>)> send;
    std::function<void(Message)> receive;
    std::function<void(State)> stateChanged;
    std::function<void(std::uint16_t)> streamReset;  // the remote closed a stream
  };

  // Throws std::runtime_error when the socket cannot be made.
  SctpTransport(std::uint16_t localPort, std::uint16_t remotePort, std::size_t maxMessageSize,
                Callbacks callbacks);
  ~SctpTransport();
  SctpTransport(const SctpTransport&) = delete;
  SctpTransport& operator=(const SctpTransport&) = delete;

  void connect();
  // Packets from the layer below, in order.
  void incoming(std::span<const ByteView> packets);
  // Queues the message; false when not connected or longer than the limit.
  bool send(std::uint16_t stream, std::uint32_t ppid, ByteView data);
  // Bytes of the stream's messages not yet taken by usrsctp.
  std::size_t bufferedAmount(std::uint16_t stream) const;
  void resetStream(std::uint16_t stream);
  // Aborts the association and stops the worker; idempotent.
  void close();
  State state() const;
  std::size_t maxMessageSize() const { return maxMessageSize_; }

 private:
  static void initialise();
  static int output(void* address, void* buffer, std::size_t length, std::uint8_t, std::uint8_t);
  static void upcall(struct socket*, void* self, int);
  void run();
  void receiveAll();
  void handleNotification(const Bytes& data);
  // Sends the packets output() queued, in order, from one thread at a time.
  void drainPackets();
  void wakeWorker();
  void flushLocked();
  // After input: whether the head of the queue now fits into usrsctp.
  bool roomForWaiting();
  void setState(State state);

  std::uint16_t localPort_, remotePort_;
  std::size_t maxMessageSize_;
  Callbacks callbacks_;
  struct socket* socket_ = nullptr;

  // Packets usrsctp emitted, in its order. They are encrypted and sent after
  // usrsctp has released its association lock, so that the loop thread's
  // acknowledgements and the sending thread do not wait for each other's
  // system calls. Only one thread at a time sends, which keeps the order.
  // The packet buffers are reused: the two sets are swapped for each drain.
  std::mutex packetsMutex_;
  std::vector<Bytes> packets_;
  std::size_t packetCount_ = 0;
  std::mutex drainMutex_;
  std::vector<Bytes> sending_;  // guarded by drainMutex_
  std::vector<ByteView> sendingViews_;

  // Lock order: inputMutex_, then sendMutex_.
  std::mutex inputMutex_;
  mutable std::mutex sendMutex_;
  bool socketClosed_ = false;  // guarded by both
  std::deque<Message> queue_;
  std::atomic<std::size_t> waiting_{0};   // queue_.size(), read without the lock
  std::atomic<std::size_t> headSize_{0};  // queue_.front().data.size(), or 0
  std::map<std::uint16_t, std::size_t> buffered_;

  mutable std::mutex stateMutex_;
  State state_ = State::idle;

  std::mutex wakeMutex_;
  std::condition_variable wake_;
  std::atomic<bool> pending_{false};
  // Set and cleared on the thread in incoming(), under inputMutex_.
  bool wakeDeferred_ = false;
  bool stopping_ = false;
  std::thread worker_;

  // Partial message being read.
  Bytes partial_;
  bool discarding_ = false;
};

}  // namespace kv::rtc
