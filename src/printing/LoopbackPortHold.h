// A loopback port held for a listener of this process: the sockets a
// LoopbackPrintListener serves on (127.0.0.1, and ::1 where the system has it),
// already bound and listening. A port belongs to whoever listens on it first,
// so a port held from the moment it is chosen stays off limits to every other
// program (a second station, a pairing self-test) until the listener takes the
// sockets over; dropping the hold lets the port go.
//
//   auto hold = LoopbackPortHold::tryTake(18640);   // none: someone listens there
//   LoopbackPrintListener listener(18640, handler);
//   co_await listener.start(std::move(hold));        // serves on the held sockets
#pragma once

#include <asio.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace kv {

class LoopbackPortHold {
 public:
  // Listens on 127.0.0.1 at port (0: a port the system picks) and, where that
  // works, on ::1 at the same port; throws the system's error when 127.0.0.1
  // cannot be listened on.
  static LoopbackPortHold take(std::uint16_t port);
  // The same, or none when 127.0.0.1 cannot be listened on at that port.
  static std::optional<LoopbackPortHold> tryTake(std::uint16_t port);

  std::uint16_t port() const { return port_; }
  // The listening sockets, 127.0.0.1 first, moved onto the executor; the hold
  // holds nothing afterwards.
  std::vector<std::shared_ptr<asio::ip::tcp::acceptor>> handOver(
      const asio::any_io_executor& executor);

 private:
  LoopbackPortHold() = default;

  std::vector<asio::ip::tcp::acceptor> sockets_;
  std::uint16_t port_ = 0;
};

}  // namespace kv
