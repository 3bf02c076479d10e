// The relay as a whole: options, the relay service, the request log, the
// optional test-control interface and the HTTP server with its threads.
#pragma once

#include <asio.hpp>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "relay/HttpServer.h"
#include "relay/RelayOptions.h"
#include "relay/RelayService.h"
#include "relay/RequestLog.h"
#include "relay/TestControl.h"

namespace kv::relay {

class RelayServer {
 public:
  // Throws std::runtime_error (or std::system_error) when the log, the TLS
  // files or the address cannot be used.
  explicit RelayServer(RelayOptions options, RelayService::Clock clock = &RelayServer::systemClock);
  ~RelayServer();

  // Binds, starts the threads; returns the base URL ("http://127.0.0.1:PORT").
  std::string start();
  std::uint16_t port() const { return port_; }
  // Stops on SIGTERM or SIGINT.
  void stopOnSignals();
  // Blocks until stop() (or a signal) has ended every thread.
  void wait();
  void stop();

  RelayService& service() { return *service_; }
  static double systemClock();
  // Raises this process's soft descriptor limit to the hard one and returns
  // how many of wanted connections fit below it.
  static std::size_t connectionsForDescriptors(std::size_t wanted);

 private:
  HttpResponse dispatch(HttpRequest& request);
  asio::awaitable<void> sweepLoop();

  RelayOptions options_;
  asio::io_context context_;
  std::unique_ptr<RelayService> service_;
  std::unique_ptr<RequestLog> log_;
  std::unique_ptr<TestControl> control_;
  std::unique_ptr<HttpServer> http_;
  std::unique_ptr<asio::signal_set> signals_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
  std::uint16_t port_ = 0;
};

}  // namespace kv::relay
