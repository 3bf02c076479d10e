#include "relay/HttpServer.h"

#include <array>

#include "relay/HttpRequestParser.h"
#include "relay/RelayTexts.h"

namespace kv::relay {

using asio::awaitable;
using asio::use_awaitable;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

std::string responseHead(const HttpResponse& response, bool keepAlive) {
  std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " +
                     reasonPhrase(response.status) + "\r\n";
  head += "Content-Type: " + response.contentType + "\r\n";
  head += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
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

// Keeps the count of open connections right on every way out.
struct ConnectionSlot {
  std::shared_ptr<std::atomic<std::size_t>> count;
  ~ConnectionSlot() { --*count; }
};

}  // namespace

HttpServer::HttpServer(asio::io_context& context, Settings settings, Handler handler,
                       Observer observer, std::shared_ptr<asio::ssl::context> tls)
    : context_(context),
      settings_(settings),
      handler_(std::move(handler)),
      observer_(std::move(observer)),
      tls_(std::move(tls)),
      acceptor_(asio::make_strand(context)) {}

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
  while (acceptor_.is_open()) {
    asio::error_code ec;
    tcp::socket socket =
        co_await acceptor_.async_accept(asio::make_strand(context_), asio::redirect_error(use_awaitable, ec));
    if (ec) {
      if (ec == asio::error::operation_aborted || !acceptor_.is_open()) co_return;
      continue;  // a connection that failed while being accepted
    }
    if (connections_->load() >= settings_.maxConnections) {
      asio::error_code ignored;
      socket.close(ignored);
      continue;
    }
    ++*connections_;
    socket.set_option(tcp::no_delay(true), ec);
    auto executor = socket.get_executor();
    if (tls_) {
      asio::co_spawn(executor, handleTls(std::move(socket)), asio::detached);
    } else {
      asio::co_spawn(executor, handlePlain(std::move(socket)), asio::detached);
    }
  }
}

awaitable<void> HttpServer::handlePlain(tcp::socket socket) {
  ConnectionSlot slot{connections_};
  auto deadline = std::make_shared<Clock::time_point>(Clock::now() + settings_.idleTimeout);
  asio::co_spawn(socket.get_executor(), watchdog(socket, deadline), asio::detached);
  try {
    co_await serve(socket, deadline);
  } catch (const std::exception&) {
  }
  *deadline = Clock::time_point::max();
  asio::error_code ignored;
  socket.close(ignored);
}

awaitable<void> HttpServer::handleTls(tcp::socket socket) {
  ConnectionSlot slot{connections_};
  asio::ssl::stream<tcp::socket> stream(std::move(socket), *tls_);
  auto deadline = std::make_shared<Clock::time_point>(Clock::now() + settings_.idleTimeout);
  asio::co_spawn(stream.get_executor(), watchdog(stream.next_layer(), deadline), asio::detached);
  try {
    co_await stream.async_handshake(asio::ssl::stream_base::server, use_awaitable);
    co_await serve(stream, deadline);
  } catch (const std::exception&) {
  }
  *deadline = Clock::time_point::max();
  asio::error_code ignored;
  stream.next_layer().close(ignored);
}

template <class Stream>
awaitable<void> HttpServer::serve(Stream& stream, std::shared_ptr<Clock::time_point> deadline) {
  std::string buffer;
  for (;;) {
    *deadline = Clock::now() + settings_.idleTimeout;
    auto reply = [&](const HttpResponse& response, bool keepAlive,
                     const std::string& method, const std::string& path) -> awaitable<void> {
      std::string head = responseHead(response, keepAlive);
      std::array<asio::const_buffer, 2> parts{asio::buffer(head), asio::buffer(response.body)};
      co_await asio::async_write(stream, parts, use_awaitable);
      if (observer_) observer_(method, path, response.status);
    };

    asio::error_code ec;
    std::size_t headEnd = co_await asio::async_read_until(
        stream, asio::dynamic_buffer(buffer, settings_.maxHead), "\r\n\r\n",
        asio::redirect_error(use_awaitable, ec));
    if (ec) {
      // A head that does not fit is answered; anything else just ends the connection.
      if (ec == asio::error::not_found) {
        *deadline = Clock::now() + settings_.requestTimeout;
        co_await reply(HttpResponse::error(431, texts::badRequest), false, "-", "-");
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
    buffer.erase(0, headEnd);

    if (requestHead.contentLength > settings_.maxBody) {
      co_await reply(HttpResponse::error(413, texts::bodyTooLarge), false, request.method,
                     request.rawPath);
      // Read (and drop) what the client is still sending, within bounds, so
      // that closing does not reset the connection before it has read the reply.
      std::size_t left = std::min<std::size_t>(requestHead.contentLength - buffer.size(),
                                                4 * settings_.maxBody);
      std::array<char, 65536> scratch;
      while (left > 0) {
        asio::error_code drainError;
        std::size_t n = co_await stream.async_read_some(
            asio::buffer(scratch.data(), std::min(left, scratch.size())),
            asio::redirect_error(use_awaitable, drainError));
        if (drainError) break;
        left -= n;
      }
      co_return;
    }
    if (requestHead.expectContinue && requestHead.contentLength > buffer.size()) {
      static const std::string proceed = "HTTP/1.1 100 Continue\r\n\r\n";
      co_await asio::async_write(stream, asio::buffer(proceed), use_awaitable);
    }
    std::size_t have = std::min(buffer.size(), requestHead.contentLength);
    request.body.assign(buffer, 0, have);
    buffer.erase(0, have);
    if (have < requestHead.contentLength) {
      request.body.resize(requestHead.contentLength);
      co_await asio::async_read(
          stream, asio::buffer(request.body.data() + have, requestHead.contentLength - have),
          use_awaitable);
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
