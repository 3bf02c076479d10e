// SCTP over the DTLS transport through usrsctp on AF_CONN: one association,
// messages on numbered streams with a payload protocol id, a send queue per
// transport whose bytes are each stream's buffered amount, and stream resets
// for closing channels.
//
// usrsctp's own threads only wake the transport's worker thread, which reads
// the socket and flushes the send queue; received messages are handed to the
// callbacks on that worker thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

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
    std::function<bool(ByteView)> send;  // one packet to the layer below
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
  void incoming(ByteView packet);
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
  void flushLocked();
  void setState(State state);

  std::uint16_t localPort_, remotePort_;
  std::size_t maxMessageSize_;
  Callbacks callbacks_;
  struct socket* socket_ = nullptr;

  mutable std::mutex sendMutex_;
  std::deque<Message> queue_;
  std::map<std::uint16_t, std::size_t> buffered_;

  mutable std::mutex stateMutex_;
  State state_ = State::idle;

  std::mutex wakeMutex_;
  std::condition_variable wake_;
  bool pending_ = false, stopping_ = false;
  std::thread worker_;

  // Partial message being read.
  Bytes partial_;
  bool discarding_ = false;
};

}  // namespace kv::rtc
