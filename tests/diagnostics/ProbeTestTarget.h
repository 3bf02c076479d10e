// A stand-in for the IPP probe's target printer endpoint: a loopback HTTP
// server on a free port that answers every request with what the test's
// responder makes of the request body, and counts the requests.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

namespace kv::test {

// One thread accepts and serves connections one after another, one request each. The responder
// runs on that thread, so state it shares with the test needs its own synchronisation.
class ProbeTestTarget {
 public:
  // Takes the request body, returns the complete HTTP reply.
  using Responder = std::function<std::string(const std::string& body)>;

  // The zeroed port lets the kernel pick a free one, which getsockname reads back. The thread
  // starts last, when listener and port are set, and clients can connect as soon as the
  // constructor returns.
  explicit ProbeTestTarget(Responder responder) : responder_(std::move(responder)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      throw std::runtime_error("test target cannot listen");
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~ProbeTestTarget() {
    ::shutdown(listener_, SHUT_RDWR);
    // The shutdown makes the blocked accept fail, which ends serve(). The descriptor is closed
    // after the join, so its number cannot be reused while the thread still uses it.
    thread_.join();
    ::close(listener_);
  }

  std::uint16_t port() const { return port_; }
  std::string url(const std::string& path = "/ipp/print") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // Counts requests whose header arrived in full, even before their reply is sent.
  int requests() const { return requests_; }
  // After its reply the target keeps the connection open until the client
  // closes it (a reply that never ends).
  void holdOpen() { holdOpen_ = true; }

  // Extra headers must be whole lines, each ending in CRLF, because the next header follows
  // directly.
  static std::string reply(const std::string& status, const std::string& body,
                           const std::string& extraHeaders = "") {
    return "HTTP/1.1 " + status +
           "\r\nContent-Type: application/ipp\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n" + extraHeaders + "Connection: close\r\n\r\n" + body;
  }

 private:
  void serve() {
    for (;;) {
      int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) return;
      std::string request;
      char chunk[65536];
      std::size_t end;
      // The header may arrive in pieces. If the client closes before the blank line, the
      // connection is dropped unanswered and uncounted.
      while ((end = request.find("\r\n\r\n")) == std::string::npos) {
        auto n = ::recv(connection, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        request.append(chunk, static_cast<std::size_t>(n));
      }
      if (end != std::string::npos) {
        std::size_t length = 0;
        auto at = request.find("Content-Length: ");
        // The name is matched in exactly this spelling, 16 characters with its space, and only
        // before the blank line, so body text cannot supply the length.
        if (at != std::string::npos && at < end) length = std::stoul(request.substr(at + 16));
        // With the blank line at 120 and a length of 500, reading goes on until 624 bytes are
        // there.
        while (request.size() < end + 4 + length) {
          auto n = ::recv(connection, chunk, sizeof chunk, 0);
          if (n <= 0) break;
          request.append(chunk, static_cast<std::size_t>(n));
        }
        ++requests_;
        std::string answer = responder_(request.substr(end + 4));
        for (std::size_t sent = 0; sent < answer.size();) {
          // A send may take just part of the answer. MSG_NOSIGNAL turns a vanished client into an
          // error instead of a SIGPIPE that would kill the test process.
          auto n = ::send(connection, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
          if (n <= 0) break;
          sent += static_cast<std::size_t>(n);
        }
        // Bounds each wait below to 30 s, so a silent client cannot hold the thread, and with it
        // the destructor, forever.
        timeval limit{30, 0};
        ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        while (holdOpen_ && ::recv(connection, chunk, sizeof chunk, 0) > 0) {
        }
      }
      ::close(connection);
    }
  }

  Responder responder_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  // Atomic because the server thread writes it while the test thread reads it.
  std::atomic<int> requests_{0};
  std::atomic<bool> holdOpen_{false};
  std::thread thread_;
};

}  // namespace kv::test
