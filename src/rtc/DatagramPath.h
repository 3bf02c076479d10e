// The selected candidate pair used without the ICE agent's per-datagram work:
// batches of datagrams sent with one sendmmsg and received with one recvmmsg.
//
// The path binds a companion socket to the agent's own address and port (both
// in one SO_REUSEPORT group) and has the kernel steer each arriving datagram
// by its first byte (RFC 7983): DTLS (20..63) from the pair's remote comes to
// the companion, everything else — STUN binding requests and responses, so
// consent freshness and dead-peer detection — stays with the agent. Datagrams
// leave from the same address and port, so the wire sees no difference.
//
//   auto path = DatagramPath::open(agentFd, remote);   // nullptr: use the agent
//   path->send(datagrams);
//   for (ByteView datagram : path->receive()) ...
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "base/Bytes.h"

namespace kv::rtc {

class DatagramPath {
 public:
  // Datagrams read per receive() call at most.
  static constexpr std::size_t batch = 32;

  // nullptr when the agent's socket cannot be shared (any step refused); the
  // agent's own path serves then.
  static std::unique_ptr<DatagramPath> open(int agentSocket, const sockaddr_storage& remote);
  ~DatagramPath();
  DatagramPath(const DatagramPath&) = delete;
  DatagramPath& operator=(const DatagramPath&) = delete;

  // The companion socket, for a readiness watch.
  int socket() const { return socket_; }
  // True when this path already serves that agent socket and remote.
  bool serves(int agentSocket, const sockaddr_storage& remote) const;
  // Sends the datagrams in order to the remote. A datagram the kernel cannot
  // take after a short wait is dropped (the layers above retransmit); false
  // when any was dropped.
  bool send(std::span<const ByteView> datagrams);
  // Up to `batch` datagrams from the remote, in arrival order; the views stay
  // valid until the next call. Datagrams from other addresses are dropped.
  std::span<const ByteView> receive();
  // True when the last receive() filled a whole batch: more may be waiting.
  bool more() const { return lastRead_ == batch; }
  // False once something arrived that the steering should have kept from this
  // socket: the path must be given up.
  bool sound() const { return sound_; }

 private:
  DatagramPath(int socket, int agentSocket, const sockaddr_storage& remote, socklen_t remoteLength);

  int socket_;
  int agentSocket_;
  sockaddr_storage remote_;
  socklen_t remoteLength_;
  bool sound_ = true;
  bool segmenting_ = true;  // until the kernel refuses UDP GSO on this route
  // True until the first read: that one also holds what came before the
  // steering took effect.
  bool settling_ = true;
  std::size_t lastRead_ = 0;
  Bytes arena_;
  std::vector<ByteView> received_;
};

}  // namespace kv::rtc
