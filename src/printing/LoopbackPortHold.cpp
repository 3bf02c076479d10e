/*
 * Opens listening loopback sockets early and later passes them to the code that accepts on them.
 * take() settles the port on IPv4 first and then asks for the same one on IPv6, whose failure is
 * tolerated. handOver() moves the descriptors to another executor without closing them, so the
 * port stays occupied throughout.
 */
#include "printing/LoopbackPortHold.h"

#include <unistd.h>

#include <system_error>

#include "base/Runtime.h"

namespace kv {

using asio::ip::tcp;

namespace {

tcp::acceptor listening(const asio::any_io_executor& executor, const asio::ip::address& address,
                        std::uint16_t port) {
  tcp::acceptor acceptor(executor);
  tcp::endpoint endpoint(address, port);
  acceptor.open(endpoint.protocol());
  acceptor.set_option(tcp::acceptor::reuse_address(true));
  if (address.is_v6()) acceptor.set_option(asio::ip::v6_only(true));
  acceptor.bind(endpoint);
  // Listening, not only bound: two bound sockets that both allow address reuse
  // may share a port, but nothing binds beside one that listens.
  acceptor.listen();
  return acceptor;
}

}  // namespace

LoopbackPortHold LoopbackPortHold::take(std::uint16_t port) {
  auto executor = Runtime::shared().executor();
  LoopbackPortHold hold;
  hold.sockets_.push_back(listening(executor, asio::ip::address_v4::loopback(), port));
  // With port 0 the number is known only after binding, and the IPv6 socket below needs that
  // number, not another 0.
  hold.port_ = hold.sockets_.front().local_endpoint().port();
  try {  // IPv6 only where the system has it
    hold.sockets_.push_back(listening(executor, asio::ip::address_v6::loopback(), hold.port_));
  } catch (const std::system_error&) {
  }
  return hold;
}

std::optional<LoopbackPortHold> LoopbackPortHold::tryTake(std::uint16_t port) {
  try {
    return take(port);
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

std::vector<std::shared_ptr<tcp::acceptor>> LoopbackPortHold::handOver(
    const asio::any_io_executor& executor) {
  std::vector<std::shared_ptr<tcp::acceptor>> acceptors;
  for (auto& socket : sockets_) {
    auto protocol = socket.local_endpoint().protocol();
    auto acceptor = std::make_shared<tcp::acceptor>(executor);
    // From here until assign() succeeds no object owns the descriptor, hence the close in the
    // handler. The protocol is read earlier because a released socket has no endpoint to ask.
    int fd = socket.release();
    try {
      acceptor->assign(protocol, fd);
    } catch (...) {
      ::close(fd);
      throw;
    }
    acceptors.push_back(std::move(acceptor));
  }
  sockets_.clear();
  return acceptors;
}

}  // namespace kv
