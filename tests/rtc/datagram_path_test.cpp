// The batched datagram path on real loopback sockets: the kernel steers DTLS
// from the remote to the path and leaves STUN (and everything else) with the
// agent's socket; sends leave from the agent's address.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

#include "rtc/DatagramPath.h"

using kv::Bytes;
using kv::ByteView;
using kv::rtc::DatagramPath;

namespace {

class Socket {
 public:
  Socket() : fd_(socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int size = 4 * 1024 * 1024;  // a whole batch fits
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  ~Socket() { close(fd_); }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  int fd() const { return fd_; }
  sockaddr_storage address() const {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    return address;
  }
  void sendTo(const sockaddr_storage& to, const Bytes& data) const {
    ASSERT_EQ(sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                     sizeof(sockaddr_in)),
              static_cast<ssize_t>(data.size()));
  }
  // The next datagram with its sender, waiting up to `waitMs`.
  std::optional<std::pair<Bytes, sockaddr_in>> receive(int waitMs = 1000) const {
    pollfd watch{fd_, POLLIN, 0};
    if (poll(&watch, 1, waitMs) != 1) return std::nullopt;
    Bytes buffer(65536);
    sockaddr_in from{};
    socklen_t length = sizeof from;
    ssize_t n =
        recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
    if (n < 0) return std::nullopt;
    buffer.resize(static_cast<std::size_t>(n));
    return std::make_pair(buffer, from);
  }

 private:
  int fd_;
};

Bytes datagram(std::uint8_t first, std::size_t size, std::uint8_t fill) {
  Bytes out(size, fill);
  out[0] = first;
  return out;
}

// Everything the path has received within a second, in order.
std::vector<Bytes> drain(DatagramPath& path, std::size_t expected) {
  std::vector<Bytes> out;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (out.size() < expected && std::chrono::steady_clock::now() < end) {
    pollfd watch{path.socket(), POLLIN, 0};
    poll(&watch, 1, 100);
    for (ByteView view : path.receive()) out.emplace_back(view.begin(), view.end());
  }
  return out;
}

}  // namespace

TEST(DatagramPath, SteersDtlsToThePathAndEverythingElseToTheAgent) {
  Socket agent, remote, stranger;
  auto path = DatagramPath::open(agent.fd(), remote.address());
  ASSERT_TRUE(path);

  // RFC 7983 ranges: STUN 0..3, DTLS 20..63, TURN channels 64..79, RTP 128..191.
  for (std::uint8_t first : {0, 1, 3, 19, 64, 79, 128, 255})
    remote.sendTo(agent.address(), datagram(first, 100, first));
  std::vector<Bytes> dtls;
  for (std::uint8_t first : {20, 23, 63}) {
    dtls.push_back(datagram(first, 1237, first));
    remote.sendTo(agent.address(), dtls.back());
  }
  // DTLS from an address that is not the pair's remote is not taken.
  stranger.sendTo(agent.address(), datagram(23, 50, 7));

  EXPECT_EQ(drain(*path, dtls.size()), dtls);
  std::vector<int> atAgent;
  while (auto got = agent.receive(200)) atAgent.push_back(got->first[0]);
  EXPECT_EQ(atAgent, (std::vector<int>{0, 1, 3, 19, 64, 79, 128, 255}));
  EXPECT_TRUE(path->sound());
  EXPECT_TRUE(path->serves(agent.fd(), remote.address()));
  EXPECT_FALSE(path->serves(agent.fd(), stranger.address()));
  EXPECT_FALSE(path->serves(remote.fd(), remote.address()));
}

TEST(DatagramPath, SendsBatchesInOrderFromTheAgentsAddress) {
  Socket agent, remote;
  auto path = DatagramPath::open(agent.fd(), remote.address());
  ASSERT_TRUE(path);
  // More than one system call's worth, of the sizes the layers above send.
  std::vector<Bytes> sent;
  std::vector<ByteView> views;
  for (int i = 0; i < 100; ++i) sent.push_back(datagram(23, 1 + (i * 97) % 1237, i & 0xff));
  for (const auto& data : sent) views.emplace_back(data);
  EXPECT_TRUE(path->send(views));
  auto agentAddress = agent.address();
  const auto& agentIn = reinterpret_cast<const sockaddr_in&>(agentAddress);
  for (const auto& expected : sent) {
    auto got = remote.receive();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->first, expected);
    EXPECT_EQ(got->second.sin_port, agentIn.sin_port);
  }
}

TEST(DatagramPath, RunsOfOneSizeArriveAsTheSameDatagrams) {
  // Runs of full packets with shorter ones between and at their ends: the kernel
  // cuts each run, and the remote must see exactly the datagrams sent.
  Socket agent, remote;
  auto path = DatagramPath::open(agent.fd(), remote.address());
  ASSERT_TRUE(path);
  std::vector<Bytes> sent;
  std::vector<ByteView> views;
  for (std::size_t size : {1237, 1237, 1237, 300, 1237, 80, 80, 1237}) sent.push_back(Bytes(size));
  for (int i = 0; i < 70; ++i) sent.push_back(Bytes(1237));  // longer than one message carries
  sent.push_back(Bytes(1));
  for (std::size_t i = 0; i < sent.size(); ++i) {
    for (std::size_t j = 0; j < sent[i].size(); ++j) sent[i][j] = static_cast<std::uint8_t>(i + j);
    sent[i][0] = 23;
    views.emplace_back(sent[i]);
  }
  EXPECT_TRUE(path->send(views));
  for (const auto& expected : sent) {
    auto got = remote.receive();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->first, expected);
  }
  EXPECT_FALSE(remote.receive(100));
}

TEST(DatagramPath, ClosingHandsDtlsBackToTheAgent) {
  Socket agent, remote;
  {
    auto path = DatagramPath::open(agent.fd(), remote.address());
    ASSERT_TRUE(path);
    remote.sendTo(agent.address(), datagram(23, 10, 1));
    EXPECT_EQ(drain(*path, 1).size(), 1u);
  }
  remote.sendTo(agent.address(), datagram(23, 10, 2));
  auto got = agent.receive();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->first, datagram(23, 10, 2));
  // A second path on the same socket (a changed pair) steers again.
  auto again = DatagramPath::open(agent.fd(), remote.address());
  ASSERT_TRUE(again);
  remote.sendTo(agent.address(), datagram(23, 10, 3));
  EXPECT_EQ(drain(*again, 1), std::vector<Bytes>{datagram(23, 10, 3)});
}

TEST(DatagramPath, RefusedWhenTheFamiliesDiffer) {
  Socket agent;
  sockaddr_storage remote{};
  remote.ss_family = AF_INET6;
  EXPECT_FALSE(DatagramPath::open(agent.fd(), remote));
  EXPECT_FALSE(DatagramPath::open(-1, agent.address()));
}
