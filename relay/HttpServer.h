// A small HTTP/1.1 server over Asio, plain or TLS: keep-alive, bodies only with
// Content-Length (and "Expect: 100-continue"), bounded head and body sizes,
// bounded time per request and per idle connection, a bounded number of
// connections in all and per client address (idle ones make way for new ones
// when the limit is near), and a budget for the bodies held in memory at once:
// a body grows as its bytes arrive, never to its declared size up front. Each
// connection runs as one coroutine on its own strand; the handler is called
// synchronously on it.
#pragma once

#include <asio.hpp>
#include <asio/ssl.hpp>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "relay/BodyBudget.h"
#include "relay/ConnectionTable.h"
#include "relay/HttpMessage.h"

namespace kv::relay {

class HttpServer {
 public:
  struct Settings {
    std::size_t maxHead = 16 * 1024;
    std::size_t maxBody = 4 * 1024 * 1024;
    std::chrono::milliseconds requestTimeout{60000};  // body, handling and reply
    std::chrono::milliseconds idleTimeout{30000};     // until a request's head has arrived
    std::size_t maxConnections = 1024;
    std::size_t maxConnectionsPerAddress = 32;
    std::size_t bodyMemory = 256 * 1024 * 1024;  // bodies held at once, all connections
    // How long a body may wait for room in that budget before it gets 503.
    std::chrono::milliseconds bodyMemoryWait{2000};
    // After an error accepting a connection (descriptors used up, for one).
    std::chrono::milliseconds acceptBackoff{50};
  };
  using Handler = std::function<HttpResponse(HttpRequest&)>;
  // Called once per request answered or dropped; status 0 for a drop. method and
  // path are "-" when the request could not be read.
  using Observer =
      std::function<void(const std::string& method, const std::string& rawPath, int status)>;

  // tls: nullptr for plain HTTP.
  HttpServer(asio::io_context& context, Settings settings, Handler handler, Observer observer,
             std::shared_ptr<asio::ssl::context> tls);
  ~HttpServer();

  // Binds and listens; returns the port (the chosen one for port 0). Throws
  // std::system_error.
  std::uint16_t listen(const std::string& address, std::uint16_t port);
  void start();
  void stop();

 private:
  asio::awaitable<void> acceptLoop();
  template <class Stream>
  asio::awaitable<void> serve(Stream& stream,
                              std::shared_ptr<std::chrono::steady_clock::time_point> deadline,
                              ConnectionTable::Entry& entry);
  asio::awaitable<void> handlePlain(asio::ip::tcp::socket socket,
                                    std::shared_ptr<ConnectionTable::Entry> entry);
  asio::awaitable<void> handleTls(asio::ip::tcp::socket socket,
                                  std::shared_ptr<ConnectionTable::Entry> entry);

  asio::io_context& context_;
  Settings settings_;
  Handler handler_;
  Observer observer_;
  std::shared_ptr<asio::ssl::context> tls_;
  asio::ip::tcp::acceptor acceptor_;
  // Shared with the connections' frames, which the io_context may destroy after
  // the server itself when it shuts down.
  std::shared_ptr<ConnectionTable> connections_;
  std::shared_ptr<BodyBudget> bodyBudget_;
};

}  // namespace kv::relay
