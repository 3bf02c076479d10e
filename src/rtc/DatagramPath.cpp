#include "rtc/DatagramPath.h"

#include <linux/filter.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kv::rtc {

namespace {

constexpr std::size_t slotSize = 8192;  // handshake flights travel in one datagram
constexpr int bufferSize = 4 * 1024 * 1024;
constexpr std::size_t sendBatch = 64;
// What one segmented message may carry (the kernel's limits on segments and on
// a UDP payload).
constexpr std::size_t maxSegments = 64;
constexpr std::size_t maxSegmentedBytes = 65000;
constexpr int sendWaitMs = 5;

// DTLS records begin with a content type of 20..63 (RFC 7983).
bool isDtls(std::uint8_t first) {
  return first >= 20 && first <= 63;
}

bool sameAddress(const sockaddr_storage& a, const sockaddr_storage& b) {
  if (a.ss_family != b.ss_family) return false;
  if (a.ss_family == AF_INET) {
    const auto& x = reinterpret_cast<const sockaddr_in&>(a);
    const auto& y = reinterpret_cast<const sockaddr_in&>(b);
    return x.sin_port == y.sin_port && x.sin_addr.s_addr == y.sin_addr.s_addr;
  }
  if (a.ss_family == AF_INET6) {
    const auto& x = reinterpret_cast<const sockaddr_in6&>(a);
    const auto& y = reinterpret_cast<const sockaddr_in6&>(b);
    return x.sin6_port == y.sin6_port &&
           std::memcmp(&x.sin6_addr, &y.sin6_addr, sizeof x.sin6_addr) == 0;
  }
  return false;
}

socklen_t lengthOf(const sockaddr_storage& address) {
  return address.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

// The group's steering: index 1 (the companion, which joins second) for DTLS,
// index 0 (the agent's socket) for everything else. The program sees the UDP
// payload from its first byte.
bool attachSteering(int socket) {
  sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_B | BPF_ABS, 0),
      BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, 20, 0, 2),
      BPF_JUMP(BPF_JMP | BPF_JGT | BPF_K, 63, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, 1),
      BPF_STMT(BPF_RET | BPF_K, 0),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
  return setsockopt(socket, SOL_SOCKET, SO_ATTACH_REUSEPORT_CBPF, &program, sizeof program) == 0;
}

}  // namespace

std::unique_ptr<DatagramPath> DatagramPath::open(int agentSocket, const sockaddr_storage& remote) {
  sockaddr_storage local{};
  socklen_t localLength = sizeof local;
  if (getsockname(agentSocket, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
      local.ss_family != remote.ss_family ||
      (local.ss_family != AF_INET && local.ss_family != AF_INET6))
    return nullptr;
  int one = 1;
  if (setsockopt(agentSocket, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one) != 0) return nullptr;
  int companion = ::socket(local.ss_family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (companion < 0) return nullptr;
  int size = bufferSize;
  bool ok = setsockopt(companion, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one) == 0;
  if (ok && local.ss_family == AF_INET6) {
    int v6only = 0;
    socklen_t length = sizeof v6only;
    ok = getsockopt(agentSocket, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, &length) == 0 &&
         setsockopt(companion, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof v6only) == 0;
  }
  // Bursts of a full SCTP window must not overflow; the kernel caps the size.
  setsockopt(companion, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  setsockopt(companion, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  ok = ok && bind(companion, reinterpret_cast<sockaddr*>(&local), localLength) == 0 &&
       attachSteering(companion);
  if (!ok) {
    close(companion);
    return nullptr;
  }
  return std::unique_ptr<DatagramPath>(
      new DatagramPath(companion, agentSocket, remote, lengthOf(remote)));
}

DatagramPath::DatagramPath(int socket, int agentSocket, const sockaddr_storage& remote,
                           socklen_t remoteLength)
    : socket_(socket),
      agentSocket_(agentSocket),
      remote_(remote),
      remoteLength_(remoteLength),
      arena_(batch * slotSize) {
  received_.reserve(batch);
}

bool DatagramPath::serves(int agentSocket, const sockaddr_storage& remote) const {
  // The same descriptor could name a newer socket: its address says.
  sockaddr_storage local{}, own{};
  socklen_t localLength = sizeof local, ownLength = sizeof own;
  return agentSocket == agentSocket_ && sameAddress(remote, remote_) &&
         getsockname(agentSocket, reinterpret_cast<sockaddr*>(&local), &localLength) == 0 &&
         getsockname(socket_, reinterpret_cast<sockaddr*>(&own), &ownLength) == 0 &&
         sameAddress(local, own);
}

DatagramPath::~DatagramPath() {
  // Leaving the group hands every datagram back to the agent's socket.
  close(socket_);
}

bool DatagramPath::send(std::span<const ByteView> datagrams) {
  // Runs of datagrams of one size (the last of a run may be shorter) go as one
  // message that the kernel cuts into those datagrams (UDP GSO): the same
  // datagrams on the wire, one trip through the stack per run.
  mmsghdr headers[sendBatch];
  iovec vectors[sendBatch];
  alignas(cmsghdr) char controls[sendBatch][CMSG_SPACE(sizeof(std::uint16_t))];
  std::size_t counts[sendBatch];
  bool all = true;
  bool waited = false;
  while (!datagrams.empty()) {
    std::size_t messages = 0, used = 0;
    while (used < datagrams.size() && used < sendBatch) {
      std::size_t size = datagrams[used].size(), count = 1, bytes = size;
      if (segmenting_) {
        while (used + count < datagrams.size() && used + count < sendBatch && count < maxSegments &&
               datagrams[used + count - 1].size() == size &&
               datagrams[used + count].size() <= size &&
               bytes + datagrams[used + count].size() <= maxSegmentedBytes) {
          bytes += datagrams[used + count].size();
          ++count;
        }
      }
      for (std::size_t i = 0; i < count; ++i)
        vectors[used + i] = {const_cast<std::uint8_t*>(datagrams[used + i].data()),
                             datagrams[used + i].size()};
      auto& header = headers[messages];
      header = {};
      header.msg_hdr.msg_name = &remote_;
      header.msg_hdr.msg_namelen = remoteLength_;
      header.msg_hdr.msg_iov = &vectors[used];
      header.msg_hdr.msg_iovlen = count;
      if (count > 1) {
        header.msg_hdr.msg_control = controls[messages];
        header.msg_hdr.msg_controllen = sizeof controls[messages];
        cmsghdr* control = CMSG_FIRSTHDR(&header.msg_hdr);
        control->cmsg_level = SOL_UDP;
        control->cmsg_type = UDP_SEGMENT;
        control->cmsg_len = CMSG_LEN(sizeof(std::uint16_t));
        auto segment = static_cast<std::uint16_t>(size);
        std::memcpy(CMSG_DATA(control), &segment, sizeof segment);
      }
      counts[messages++] = count;
      used += count;
    }
    int sent = sendmmsg(socket_, headers, static_cast<unsigned>(messages), 0);
    if (sent > 0) {
      std::size_t done = 0;
      for (int i = 0; i < sent; ++i) done += counts[i];
      datagrams = datagrams.subspan(done);
      waited = false;
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && !waited) {
      // The socket's buffer is full: wait briefly for room rather than lose a burst.
      pollfd watch{socket_, POLLOUT, 0};
      poll(&watch, 1, sendWaitMs);
      waited = true;
      continue;
    }
    if (sent < 0 && segmenting_ && counts[0] > 1 && errno != EAGAIN && errno != EWOULDBLOCK) {
      // A route or device that cannot cut: datagrams one by one from now on.
      segmenting_ = false;
      continue;
    }
    // Refused (or still full): the first message is lost, the rest still go.
    datagrams = datagrams.subspan(counts[0]);
    all = false;
    waited = false;
  }
  return all;
}

std::span<const ByteView> DatagramPath::receive() {
  mmsghdr headers[batch];
  iovec vectors[batch];
  sockaddr_storage from[batch];
  for (std::size_t i = 0; i < batch; ++i) {
    vectors[i] = {arena_.data() + i * slotSize, slotSize};
    headers[i] = {};
    headers[i].msg_hdr.msg_name = &from[i];
    headers[i].msg_hdr.msg_namelen = sizeof from[i];
    headers[i].msg_hdr.msg_iov = &vectors[i];
    headers[i].msg_hdr.msg_iovlen = 1;
  }
  received_.clear();
  int count;
  do {
    count = recvmmsg(socket_, headers, batch, MSG_DONTWAIT, nullptr);
  } while (count < 0 && errno == EINTR);
  lastRead_ = count > 0 ? static_cast<std::size_t>(count) : 0;
  for (int i = 0; i < count; ++i) {
    const auto& header = headers[i];
    std::size_t length = header.msg_len;
    if (length == 0 || (header.msg_hdr.msg_flags & MSG_TRUNC)) continue;
    const std::uint8_t* data = arena_.data() + static_cast<std::size_t>(i) * slotSize;
    if (!isDtls(data[0])) {
      // Until the steering program was attached, the group spread datagrams by
      // address: what came then is dropped (STUN retransmits). Later, the
      // steering would have sent us what belongs to the agent.
      if (!settling_) sound_ = false;
      continue;
    }
    if (!sameAddress(from[i], remote_)) continue;
    received_.emplace_back(data, length);
  }
  settling_ = false;
  return received_;
}

}  // namespace kv::rtc
