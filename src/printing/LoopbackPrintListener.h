// The HTTP side of a peer connection's loopback IPP printer: listens on
// 127.0.0.1 (and ::1 where available) at the connection's port, serves at most
// two connections at a time and exactly one request per connection, hands each
// request to the handler and answers with its IPP bytes, or with one fixed
// "400 Bad Request" reply when the request cannot be read.
#pragma once

#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "base/Bytes.h"
#include "base/Runtime.h"
#include "printing/IncomingPrintSpool.h"
#include "printing/LoopbackPortHold.h"

namespace kv {

class LoopbackPrintListener {
 public:
  // Turns one request into the complete bytes of an IPP response. It must not
  // fail and must have read the spool file completely before it returns: the
  // listener deletes the file right after its reply.
  using Handler = std::function<asio::awaitable<Bytes>(IncomingPrintRequest)>;

  struct Options {
    // A connection is cancelled this long after it was accepted, whatever it is doing.
    std::chrono::steady_clock::duration watchdog = std::chrono::seconds(900);
    // A connection that has not sent its whole request head by then is closed,
    // so that idle or half-speaking clients cannot hold both places.
    std::chrono::steady_clock::duration headDeadline = std::chrono::seconds(30);
  };

  static constexpr std::size_t connectionLimit = 2;
  // A temporary accept failure (no descriptors or memory) is retried after
  // this pause, doubled each time up to the maximum.
  static constexpr std::chrono::milliseconds acceptRetryFirst{100};
  static constexpr std::chrono::milliseconds acceptRetryMaximum{2000};
  static constexpr std::string_view failureReply =
      "HTTP/1.1 400 Bad Request\r\n"
      "Content-Type: text/plain\r\n"
      "Content-Length: 47\r\n"
      "Connection: close\r\n"
      "\r\n"
      "Ungültige oder zu große lokale Druckanfrage.\n";

  // Does not listen yet. Port 0 lets the system choose one at the first start;
  // later starts reuse it.
  LoopbackPrintListener(std::uint16_t port, Handler handler, Options options,
                        Runtime& runtime = Runtime::shared());
  LoopbackPrintListener(std::uint16_t port, Handler handler)
      : LoopbackPrintListener(port, std::move(handler), Options{}) {}
  // Stops accepting; connections being served run to their end.
  ~LoopbackPrintListener();
  LoopbackPrintListener(const LoopbackPrintListener&) = delete;
  LoopbackPrintListener& operator=(const LoopbackPrintListener&) = delete;

  // Returns once the listener listens (at once when it already does); fails
  // with the system's error when the port cannot be bound. A hold on the port
  // is served as it is (its port becomes the listener's); one given to a
  // listener that listens already is let go.
  asio::awaitable<void> start(std::optional<LoopbackPortHold> held = std::nullopt);
  // Stops listening and cancels every connection being served. Never fails.
  asio::awaitable<void> stop();

  std::uint16_t port() const;
  static bool loopback(const asio::ip::address& host);
  static Bytes successReply(ByteView ipp);

  struct State;  // shared with the accept loops and servings

 private:
  std::shared_ptr<State> state_;
};

}  // namespace kv
