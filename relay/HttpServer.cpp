#include "relay/HttpServer.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "relay/HttpRequestParser.h"
#include "relay/RelayTexts.h"

namespace kv::relay {

using asio::awaitable;
using asio::use_awaitable;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// A body grows in steps of at least this much, and never to more than eight
// times what has arrived.
constexpr std::size_t firstBodyStep = 64 * 1024;
// A head that does not fit is answered and then drained for at most this long,
// so that closing does not reset the connection before the client has read it.
constexpr std::chrono::milliseconds headDrainTime{2000};

std::string responseHead(const HttpResponse& response, bool keepAlive) {
  std::string head =
      "HTTP/1.1 " + std::to_string(response.status) + " " + reasonPhrase(response.status) + "\r\n";
  head += "Content-Type: " + response.contentType + "\r\n";
  head += "Content-Length: " + std::to_string(response.bytes().size()) + "\r\n";
  head += "Cache-Control: no-store\r\n";
  head += keepAlive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
  head += "\r\n";
  return head;
}

// Closes the socket once the deadline has passed; ends when the connection
// ends (deadline set to max).
awaitable<void> watchdog(tcp::socket& socket, std::shared_ptr<Clock::time_point> deadline) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (*deadline != Clock::time_point::max()) {
    if (Clock::now() >= *deadline) {
      asio::error_code ignored;
      socket.shutdown(tcp::socket::shutdown_both, ignored);
      socket.close(ignored);
      co_return;
    }
    timer.expires_at(std::min(*deadline, Clock::now() + std::chrono::milliseconds(250)));
    asio::error_code ec;
    co_await timer.async_wait(asio::redirect_error(use_awaitable, ec));
  }
}

// The socket of a running connection, for closing it from elsewhere; only
// touched on the connection's own executor.
struct OpenSocket {
  tcp::socket* socket = nullptr;
};

// Keeps the connection table right on every way out.
struct ConnectionSlot {
  std::shared_ptr<ConnectionTable> table;
  std::shared_ptr<ConnectionTable::Entry> entry;
  std::shared_ptr<OpenSocket> open;
  ConnectionSlot(std::shared_ptr<ConnectionTable> table,
                 std::shared_ptr<ConnectionTable::Entry> entry, tcp::socket& socket)
      : table(std::move(table)), entry(std::move(entry)), open(std::make_shared<OpenSocket>()) {
    open->socket = &socket;
    this->entry->close = [executor = socket.get_executor(), open = open,
                          entry = this->entry.get()] {
      asio::post(executor, [open, entry] {
        // The entry lives as long as the socket is set. A request that arrived
        // after the connection was chosen is served.
        if (!open->socket || !entry->awaitingHead) return;
        asio::error_code ignored;
        open->socket->shutdown(tcp::socket::shutdown_both, ignored);
        open->socket->close(ignored);
      });
    };
  }
  ~ConnectionSlot() {
    open->socket = nullptr;
    table->release(*entry);
  }
};

// What a body holds of the body budget; given back when the request is done.
struct BodyLease {
  std::shared_ptr<BodyBudget> budget;
  std::size_t held = 0;
  ~BodyLease() { budget->give(held); }
};

// Connections are counted per client address; an IPv6 client usually has a
// whole /64 to itself.
std::string addressKey(const asio::ip::address& address) {
  if (address.is_v6()) {
    auto v6 = address.to_v6();
    if (v6.is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, v6).to_string();
    auto bytes = v6.to_bytes();
    std::fill(bytes.begin() + 8, bytes.end(), 0);
    return asio::ip::address_v6(bytes).to_string() + "/64";
  }
  return address.to_string();
}

// Reads (and drops) up to left bytes the client is still sending.
template <class Stream>
awaitable<void> drain(Stream& stream, std::size_t left) {
  std::array<char, 65536> scratch;
  while (left > 0) {
    asio::error_code ec;
    std::size_t n = co_await stream.async_read_some(
        asio::buffer(scratch.data(), std::min(left, scratch.size())),
        asio::redirect_error(use_awaitable, ec));
    if (ec) break;
    left -= n;
  }
}

}  // namespace

HttpServer::HttpServer(asio::io_context& context, Settings settings, Handler handler,
                       Observer observer, std::shared_ptr<asio::ssl::context> tls)
    : context_(context),
      settings_(settings),
      handler_(std::move(handler)),
      observer_(std::move(observer)),
      tls_(std::move(tls)),
      acceptor_(asio::make_strand(context)),
      connections_(std::make_shared<ConnectionTable>(settings.maxConnections,
                                                     settings.maxConnectionsPerAddress)),
      bodyBudget_(std::make_shared<BodyBudget>(settings.bodyMemory)) {}

HttpServer::~HttpServer() = default;

std::uint16_t HttpServer::listen(const std::string& address, std::uint16_t port) {
  tcp::endpoint endpoint(asio::ip::make_address(address), port);
  acceptor_.open(endpoint.protocol());
  acceptor_.set_option(tcp::acceptor::reuse_address(true));
  acceptor_.bind(endpoint);
  acceptor_.listen(asio::socket_base::max_listen_connections);
  return acceptor_.local_endpoint().port();
}

void HttpServer::start() {
  asio::co_spawn(acceptor_.get_executor(), acceptLoop(), asio::detached);
}

void HttpServer::stop() {
  asio::post(acceptor_.get_executor(), [this] {
    asio::error_code ignored;
    acceptor_.close(ignored);
  });
}

awaitable<void> HttpServer::acceptLoop() {
  // Connections are taken from the backlog in a tight loop until it is empty:
  // one refused at once costs a few microseconds, so that a flood of them does
  // not keep a client waiting behind it in the queue.
  acceptor_.non_blocking(true);
  asio::steady_timer pause(acceptor_.get_executor());
  while (acceptor_.is_open()) {
    asio::error_code ec;
    co_await acceptor_.async_wait(tcp::acceptor::wait_read,
                                  asio::redirect_error(use_awaitable, ec));
    if (ec) {
      if (ec == asio::error::operation_aborted || !acceptor_.is_open()) co_return;
      continue;
    }
    // At most a batch at a time, then the loop yields to the other work.
    for (int batch = 0; batch < 256; ++batch) {
      sockaddr_storage peer{};
      socklen_t peerSize = sizeof peer;
      int fd = ::accept4(acceptor_.native_handle(), reinterpret_cast<sockaddr*>(&peer), &peerSize,
                         SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        if (errno == EINTR || errno == ECONNABORTED) continue;
        // Out of descriptors or memory: trying again at once would only spin.
        pause.expires_after(settings_.acceptBackoff);
        co_await pause.async_wait(asio::redirect_error(use_awaitable, ec));
        break;
      }
      asio::ip::address address;
      if (peer.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(peer);
        address = asio::ip::address_v4(ntohl(v4.sin_addr.s_addr));
      } else {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(peer);
        asio::ip::address_v6::bytes_type bytes;
        std::memcpy(bytes.data(), &v6.sin6_addr, bytes.size());
        address = asio::ip::address_v6(bytes);
      }
      auto admission = connections_->admit(addressKey(address));
      if (admission.victim && admission.victim->close) admission.victim->close();
      if (!admission.entry) {
        ::close(fd);
        continue;
      }
      tcp::socket socket(asio::make_strand(context_));
      socket.assign(peer.ss_family == AF_INET ? tcp::v4() : tcp::v6(), fd, ec);
      if (ec) {
        ::close(fd);
        connections_->release(*admission.entry);
        continue;
      }
      socket.set_option(tcp::no_delay(true), ec);
      auto executor = socket.get_executor();
      if (tls_) {
        asio::co_spawn(executor, handleTls(std::move(socket), std::move(admission.entry)),
                       asio::detached);
      } else {
        asio::co_spawn(executor, handlePlain(std::move(socket), std::move(admission.entry)),
                       asio::detached);
      }
    }
  }
}

awaitable<void> HttpServer::handlePlain(tcp::socket socket,
                                        std::shared_ptr<ConnectionTable::Entry> entry) {
  ConnectionSlot slot{connections_, entry, socket};
  auto deadline = std::make_shared<Clock::time_point>(Clock::now() + settings_.idleTimeout);
  asio::co_spawn(socket.get_executor(), watchdog(socket, deadline), asio::detached);
  try {
    co_await serve(socket, deadline, *entry);
  } catch (const std::exception&) {
  }
  *deadline = Clock::time_point::max();
  asio::error_code ignored;
  socket.close(ignored);
}

awaitable<void> HttpServer::handleTls(tcp::socket socket,
                                      std::shared_ptr<ConnectionTable::Entry> entry) {
  asio::ssl::stream<tcp::socket> stream(std::move(socket), *tls_);
  ConnectionSlot slot{connections_, entry, stream.next_layer()};
  auto deadline = std::make_shared<Clock::time_point>(Clock::now() + settings_.idleTimeout);
  asio::co_spawn(stream.get_executor(), watchdog(stream.next_layer(), deadline), asio::detached);
  try {
    co_await stream.async_handshake(asio::ssl::stream_base::server, use_awaitable);
    co_await serve(stream, deadline, *entry);
  } catch (const std::exception&) {
  }
  *deadline = Clock::time_point::max();
  asio::error_code ignored;
  stream.next_layer().close(ignored);
}

template <class Stream>
awaitable<void> HttpServer::serve(Stream& stream, std::shared_ptr<Clock::time_point> deadline,
                                  ConnectionTable::Entry& entry) {
  std::string buffer;
  std::string peerAddress = entry.address;
  for (;;) {
    *deadline = Clock::now() + settings_.idleTimeout;
    auto reply = [&](const HttpResponse& response, bool keepAlive, const std::string& method,
                     const std::string& path) -> awaitable<void> {
      std::string head = responseHead(response, keepAlive);
      std::array<asio::const_buffer, 2> parts{asio::buffer(head), asio::buffer(response.bytes())};
      // Logged before the reply leaves, so a client that has its answer finds
      // the line already written.
      if (observer_) observer_(method, path, response.status);
      co_await asio::async_write(stream, parts, use_awaitable);
    };

    // Waiting for a head: the connection may make way for a new one.
    entry.awaitingHead = true;
    connections_->setIdle(entry, true);
    asio::error_code ec;
    std::size_t headEnd =
        co_await asio::async_read_until(stream, asio::dynamic_buffer(buffer, settings_.maxHead),
                                        "\r\n\r\n", asio::redirect_error(use_awaitable, ec));
    entry.awaitingHead = false;
    connections_->setIdle(entry, false);
    if (ec) {
      // A head that does not fit is answered; anything else just ends the connection.
      if (ec == asio::error::not_found) {
        *deadline =
            Clock::now() + std::min<Clock::duration>(settings_.requestTimeout, headDrainTime);
        co_await reply(HttpResponse::error(431, texts::badRequest), false, "-", "-");
        co_await drain(stream, 4 * settings_.maxBody);
      }
      co_return;
    }
    *deadline = Clock::now() + settings_.requestTimeout;
    std::string_view head(buffer.data(), headEnd - 4);
    auto parsed = HttpRequestParser::parse(head);
    if (auto* error = std::get_if<HttpHeadError>(&parsed)) {
      co_await reply(HttpResponse::error(error->status, error->text), false, "-", "-");
      co_return;
    }
    HttpHead& requestHead = std::get<HttpHead>(parsed);
    HttpRequest& request = requestHead.request;
    request.peerAddress = peerAddress;
    buffer.erase(0, headEnd);
    const std::size_t length = requestHead.contentLength;

    if (length > settings_.maxBody) {
      co_await reply(HttpResponse::error(413, texts::bodyTooLarge), false, request.method,
                     request.rawPath);
      // Read (and drop) what the client is still sending, within bounds, so
      // that closing does not reset the connection before it has read the reply.
      co_await drain(stream, std::min<std::size_t>(length - buffer.size(), 4 * settings_.maxBody));
      co_return;
    }

    // The body grows as its bytes arrive, never ahead of them: each piece is
    // read into a small buffer first, and the room it needs is taken from the
    // budget (waiting a little for it) before the body grows.
    BodyLease lease{bodyBudget_};
    asio::steady_timer budgetTimer(co_await asio::this_coro::executor);
    auto reserve = [&](std::size_t target) -> awaitable<bool> {
      if (target <= lease.held) co_return true;
      auto giveUpAt = Clock::now() + settings_.bodyMemoryWait;
      while (!bodyBudget_->take(target - lease.held)) {
        if (Clock::now() >= giveUpAt) co_return false;
        budgetTimer.expires_after(std::chrono::milliseconds(10));
        asio::error_code ignored;
        co_await budgetTimer.async_wait(asio::redirect_error(use_awaitable, ignored));
      }
      lease.held = target;
      co_return true;
    };
    std::size_t filled = std::min(buffer.size(), length);
    bool budgeted = co_await reserve(filled);
    if (budgeted && requestHead.expectContinue && length > buffer.size()) {
      static const std::string proceed = "HTTP/1.1 100 Continue\r\n\r\n";
      co_await asio::async_write(stream, asio::buffer(proceed), use_awaitable);
    }
    if (budgeted) {
      request.body.assign(buffer, 0, filled);
      buffer.erase(0, filled);
      // Reading the head may have grown the buffer to 16 KiB; a connection
      // waiting for its body need not keep that.
      if (buffer.empty()) std::string().swap(buffer);
      std::array<char, 4096> piece;
      while (filled < length) {
        if (filled < request.body.size()) {
          filled += co_await stream.async_read_some(
              asio::buffer(request.body.data() + filled, request.body.size() - filled),
              use_awaitable);
          continue;
        }
        std::size_t n = co_await stream.async_read_some(
            asio::buffer(piece.data(), std::min(piece.size(), length - filled)), use_awaitable);
        // Room for four times what has arrived; when that is half the body or
        // more, for all of it (saves a last copy for a few bytes).
        std::size_t target = std::max({4 * filled, filled + n, firstBodyStep});
        if (target >= length / 2) target = length;
        if (!co_await reserve(target)) {
          filled += n;
          budgeted = false;
          break;
        }
        request.body.resize(target);
        std::copy_n(piece.data(), n, request.body.data() + filled);
        filled += n;
      }
      request.body.resize(filled);
    }
    if (!budgeted) {
      request.body = std::string();
      co_await reply(HttpResponse::error(503, texts::relayFull), false, request.method,
                     request.rawPath);
      co_await drain(stream, length - filled);
      co_return;
    }

    HttpResponse response;
    try {
      response = handler_(request);
    } catch (const std::exception&) {
      response = HttpResponse::error(500, texts::internalError);
    }
    if (response.drop) {
      if (observer_) observer_(request.method, request.rawPath, 0);
      co_return;
    }
    co_await reply(response, request.keepAlive, request.method, request.rawPath);
    if (!request.keepAlive) co_return;
  }
}

}  // namespace kv::relay
