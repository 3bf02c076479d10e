// A blocking loopback client socket for the listener's tests, with a receive
// time-out so that no test hangs.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace kv::test {

class Client {
 public:
  explicit Client(std::uint16_t port, const char* address = "127.0.0.1",
                  const char* from = nullptr) {
    bool v6 = std::string(address).find(':') != std::string::npos;
    fd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // After ten silent seconds recv fails, and read() then returns what it has, as it does at the
    // end of the stream.
    timeval timeout{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (v6) {
      sockaddr_in6 to{};
      to.sin6_family = AF_INET6;
      to.sin6_port = htons(port);
      ::inet_pton(AF_INET6, address, &to.sin6_addr);
      connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    } else {
      // The local port stays zero, so the kernel picks one and just the source address is fixed.
      // IPv6 connections ignore from.
      if (from) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &local.sin_addr);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
      }
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(port);
      ::inet_pton(AF_INET, address, &to.sin_addr);
      connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    }
  }
  ~Client() { ::close(fd_); }
  bool connected() const { return connected_; }
  void send(const std::string& data) {
    // The kernel may take part of the data, so the loop resumes at the first unsent byte.
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would end
    // the test process.
    for (std::size_t at = 0; at < data.size();) {
      auto n = ::send(fd_, data.data() + at, data.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return;
      at += std::size_t(n);
    }
  }
  // The peer sees the end of the stream, yet its answer can still be read.
  void closeWriting() { ::shutdown(fd_, SHUT_WR); }
  // Reads exactly n bytes, or less when the stream ends.
  std::string read(std::size_t n) {
    std::string out;
    char buffer[65536];
    // Capping each request at the missing bytes leaves later data in the socket for the next read.
    while (out.size() < n) {
      auto got = ::recv(fd_, buffer, std::min(sizeof buffer, n - out.size()), 0);
      if (got <= 0) break;
      out.append(buffer, std::size_t(got));
    }
    return out;
  }
  // Everything until the peer closes (or resets) the connection.
  std::string readAll() { return read(SIZE_MAX); }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

}  // namespace kv::test
