// A tiny HTTP server on a free loopback port for replies a real relay never
// gives (huge bodies, redirects, bytes that are not HTTP, no reply at all). It
// records every request it reads and answers each with the scripted reply, then
// closes the connection.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kv::test {

// One background thread takes loopback connections one after another, parses a request from each,
// stores it and sends whatever the script returns. Connections are served in sequence, so a slow
// client or script delays those behind it. The script runs on that thread, so state it shares with
// the test needs its own locking, while requests() hands out a copy taken under the mutex.
struct StubRequest {
  std::string method, target;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

class RelayStub {
 public:
  // reply: the raw bytes to answer with; empty means never answer (the
  // connection is held open until the stub goes).
  using Script = std::function<std::string(const StubRequest&)>;

  // Each line in extraHeaders must end with its own CRLF, because the blank line that ends the
  // head follows directly.
  static std::string reply(int status, const std::string& body,
                           const std::string& extraHeaders = "") {
    return "HTTP/1.1 " + std::to_string(status) +
           " Stub\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n" +
           extraHeaders + "\r\n" + body;
  }

  explicit RelayStub(Script script) : script_(std::move(script)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The zeroed address asks for port 0, so the system picks a free port and getsockname reads
    // back which one.
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("stub cannot listen");
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~RelayStub() {
    // The join comes before any close because the thread uses held_ and fd_ without a lock. An
    // idle thread notices stop_ within about 50 ms; one serving a client finishes that first.
    stop_ = true;
    thread_.join();
    for (int held : held_) ::close(held);
    ::close(fd_);
  }

  std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<StubRequest> requests() const {
    std::lock_guard guard(mutex_);
    return requests_;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd wait{fd_, POLLIN, 0};
      if (::poll(&wait, 1, 50) <= 0) continue;
      int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      StubRequest request;
      if (!read(client, request)) {
        ::close(client);
        continue;
      }
      {
        std::lock_guard guard(mutex_);
        // Stored before the script runs, so a client that has its reply can count on finding its
        // request in requests().
        requests_.push_back(request);
      }
      std::string answer = script_(request);
      if (answer.empty()) {
        held_.push_back(client);
        continue;
      }
      std::size_t sent = 0;
      while (sent < answer.size()) {
        // send may take only part of the answer, hence the loop. MSG_NOSIGNAL turns a client that
        // hung up early into an error here instead of a SIGPIPE that would end the test program.
        auto n = ::send(client, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
      ::shutdown(client, SHUT_WR);
      char sink[4096];
      // Closing with unread input can reset the connection and cost the client the reply, so
      // leftover bytes are read until it closes or stays quiet for 200 ms.
      pollfd drain{client, POLLIN, 0};
      while (::poll(&drain, 1, 200) > 0 && ::recv(client, sink, sizeof sink, 0) > 0) {
      }
      ::close(client);
    }
  }

  // False means the client closed, failed or sent nothing for 5 seconds before the request was
  // complete. The limit applies to each wait, not to the whole request.
  static bool read(int client, StubRequest& request) {
    std::string data;
    char buffer[65536];
    std::size_t headEnd;
    while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
      pollfd wait{client, POLLIN, 0};
      if (::poll(&wait, 1, 5000) <= 0) return false;
      auto n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      data.append(buffer, static_cast<std::size_t>(n));
    }
    std::string head = data.substr(0, headEnd);
    std::size_t lineEnd = head.find("\r\n");
    std::string requestLine = head.substr(0, lineEnd);
    auto space = requestLine.find(' ');
    request.method = requestLine.substr(0, space);
    // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so 6 - 3 - 1 = 2 characters remain: "/a".
    request.target = requestLine.substr(space + 1, requestLine.rfind(' ') - space - 1);
    std::size_t at = lineEnd;
    // at points to the CRLF before a header, hence the + 2. The last header has no CRLF after it,
    // so next becomes npos and ends the loop.
    while (at != std::string::npos && at < head.size()) {
      std::size_t next = head.find("\r\n", at + 2);
      std::string line =
          head.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
      auto colon = line.find(':');
      if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        request.headers[name] = value;
      }
      at = next;
    }
    std::size_t length = request.headers.contains("content-length")
                             ? std::stoul(request.headers["content-length"])
                             : 0;
    // The reads for the head may already have brought in part of the body; only the rest is
    // awaited.
    request.body = data.substr(headEnd + 4);
    while (request.body.size() < length) {
      pollfd wait{client, POLLIN, 0};
      if (::poll(&wait, 1, 5000) <= 0) return false;
      auto n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      request.body.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
  }

  Script script_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::vector<int> held_;
  mutable std::mutex mutex_;
  std::vector<StubRequest> requests_;
  std::thread thread_;
};

}  // namespace kv::test
