// A small HTTP server for IPP on 127.0.0.1 that lets a local IPP client (CUPS
// through the probe queue) read the attributes of a printer behind a local
// HTTP endpoint, the target, while nothing sent to it can ever be printed. One
// request per connection: a bare Get-Printer-Attributes is forwarded to the
// target and its answer rewritten to describe the probe queue; every other
// operation gets an IPP error reply. While "--serve-ipp-probe" is on the
// command line it writes one marker line per step of each exchange.
//
//   IPPProbeServer server("http://127.0.0.1:18631/printers/X", 18632);  // checks the target
//   co_await server.start();                     // listening when it returns
//   ...
//   auto forwarded = co_await server.forwardedQueries();
//   co_await server.stop();
#pragma once

#include <asio.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/Runtime.h"

namespace kv {

class IPPProbeServer {
 public:
  struct Options {
    // A connection is cancelled this long after it was accepted, whatever it is doing.
    std::chrono::steady_clock::duration watchdog = std::chrono::seconds(15);
    // The whole forwarding of one request to the target.
    std::chrono::milliseconds forwardTimeout = std::chrono::seconds(10);
  };

  static constexpr std::size_t connectionLimit = 8;
  static constexpr std::size_t receiveLimit = 65536;
  static constexpr std::size_t headerLimit = 65536;
  static constexpr std::uint64_t minimumBody = 9;  // smallest IPP message
  static constexpr std::uint64_t bodyLimit = 262144;

  // Checks the target (IPPError invalidTarget): "http" exactly, host
  // "127.0.0.1" or "localhost" exactly, no user, password, query or fragment,
  // no port or another than the server's own, a path. Port 0 lets the system
  // choose one at start (tests).
  IPPProbeServer(std::string_view target, std::uint16_t port, Options options,
                 Runtime& runtime = Runtime::shared());
  IPPProbeServer(std::string_view target, std::uint16_t port)
      : IPPProbeServer(target, port, Options{}) {}
  // Stops without waiting.
  ~IPPProbeServer();
  IPPProbeServer(const IPPProbeServer&) = delete;
  IPPProbeServer& operator=(const IPPProbeServer&) = delete;

  // Returns once the server listens (at once when it already does). Fails with
  // the system's error when the port cannot be bound, and with
  // operation_aborted when stop() comes first.
  asio::awaitable<void> start();
  // Stops listening, ends every connection and every forwarding. Never fails;
  // may be called at any time, also twice.
  asio::awaitable<void> stop();

  // Replies built from the target's answer, and refused requests.
  asio::awaitable<std::int64_t> forwardedQueries();
  asio::awaitable<std::int64_t> blockedOperations();

  // The listening port (the chosen one after a start with port 0).
  std::uint16_t port() const;
  static bool isLoopback(const asio::ip::address& host);

  struct State;  // shared with the accept loop and the exchanges

 private:
  std::shared_ptr<State> state_;
};

}  // namespace kv
