/*
 * Wires the parts of the relay together and runs them on a pool of threads that share one
 * io_context. The constructor builds the service, the log, the optional test control and the HTTP
 * server, in that order, because each request goes through dispatch() to the control first and
 * then to the service. start() listens, queues the periodic sweep and starts the threads; stop()
 * ends the context from whichever thread calls it, and wait() joins the threads.
 */
#include "relay/RelayServer.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace kv::relay {

double RelayServer::systemClock() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

// The reserve is a sixteenth of the limit but at least 64. A limit of 1024 reserves 64 and leaves
// 960 connections, while a limit of 100 is not above twice the reserve, so half of it, 50, is
// used. When the limit cannot be read or is infinite, the wanted number stands.
std::size_t RelayServer::connectionsForDescriptors(std::size_t wanted) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return wanted;
  if (limit.rlim_cur < limit.rlim_max) {
    // Use what the system grants; the soft limit is often far below it.
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  if (limit.rlim_cur == RLIM_INFINITY) return wanted;
  // Descriptors the relay needs besides its connections: standard streams,
  // the listener, the log, the event loop, and connections being evicted.
  auto available = static_cast<std::size_t>(limit.rlim_cur);
  std::size_t reserve = std::max<std::size_t>(64, available / 16);
  std::size_t fits =
      available > 2 * reserve ? available - reserve : std::max<std::size_t>(available / 2, 1);
  return std::min(wanted, fits);
}

RelayServer::RelayServer(RelayOptions options, RelayService::Clock clock)
    : options_(std::move(options)), work_(asio::make_work_guard(context_)) {
  // This must come before the tokens are cleared below, since the service's constructor hashes
  // them.
  service_ = std::make_unique<RelayService>(options_, std::move(clock));
  options_.enrollmentTokens.clear();  // the service keeps only their digests
  log_ = std::make_unique<RequestLog>(options_.logFile, options_.testControl);
  if (options_.testControl) control_ = std::make_unique<TestControl>(*service_, *log_);

  std::shared_ptr<asio::ssl::context> tls;
  if (options_.tlsCert) {
    tls = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
    tls->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                     asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                     asio::ssl::context::no_tlsv1_1);
    tls->use_certificate_chain_file(*options_.tlsCert);
    tls->use_private_key_file(*options_.tlsKey, asio::ssl::context::pem);
  }

  HttpServer::Settings settings;
  settings.maxBody = options_.limits.maxBody;
  settings.maxConnections = connectionsForDescriptors(options_.limits.maxConnections);
  if (settings.maxConnections < options_.limits.maxConnections)
    std::fprintf(stderr,
                 "kestrovane-relay: at most %zu connections at once (limited by the descriptors "
                 "available)\n",
                 settings.maxConnections);
  settings.maxConnectionsPerAddress = options_.limits.maxConnectionsPerAddress;
  settings.bodyMemory = options_.limits.bodyMemory;
  settings.requestTimeout =
      std::chrono::milliseconds(static_cast<std::int64_t>(options_.times.requestTimeout * 1000));
  settings.idleTimeout =
      std::chrono::milliseconds(static_cast<std::int64_t>(options_.times.idleTimeout * 1000));
  http_ = std::make_unique<HttpServer>(
      context_, settings, [this](HttpRequest& request) { return dispatch(request); },
      [this](const std::string& method, const std::string& path, int status) {
        if (!TestControl::isControlPath(path)) log_->record(method, path, status);
      },
      tls);
}

// Both calls are needed: destroying a std::thread that is still joinable would terminate the
// process.
RelayServer::~RelayServer() {
  stop();
  wait();
}

HttpResponse RelayServer::dispatch(HttpRequest& request) {
  if (control_) {
    if (TestControl::isControlPath(request.path)) return control_->handle(request);
    if (auto injected = control_->fault(request)) return std::move(*injected);
  }
  return service_->handle(request);
}

asio::awaitable<void> RelayServer::sweepLoop() {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  // A quarter of signalTtl, held between 50 ms and one second: the default of 120 s gives 1000 ms,
  // and a TTL of 0.4 s gives 100 ms.
  auto period = std::chrono::milliseconds(
      static_cast<std::int64_t>(std::clamp(options_.times.signalTtl / 4, 0.05, 1.0) * 1000));
  for (;;) {
    timer.expires_after(period);
    asio::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    service_->sweep();
  }
}

std::string RelayServer::start() {
  port_ = http_->listen(options_.host, options_.port);
  http_->start();
  asio::co_spawn(context_, sweepLoop(), asio::detached);

  unsigned count = options_.threads;
  // hardware_concurrency() may return 0 when the count is unknown; the clamp turns that into two
  // threads.
  if (count == 0) count = std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
  for (unsigned i = 0; i < count; ++i) threads_.emplace_back([this] { context_.run(); });

  // An IPv6 literal contains colons and needs brackets before the port, so "::1" becomes "[::1]".
  std::string host =
      options_.host.find(':') != std::string::npos ? "[" + options_.host + "]" : options_.host;
  std::string url =
      std::string(options_.tlsCert ? "https://" : "http://") + host + ":" + std::to_string(port_);

  if (options_.portFile) {
    // Written beside the target and renamed, so a reader never sees half a number.
    std::string temporary = *options_.portFile + ".tmp." + std::to_string(::getpid());
    // O_EXCL makes the call fail if the temporary name already exists, instead of writing into
    // that file.
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) throw std::runtime_error("cannot write the port file");
    std::string text = std::to_string(port_) + "\n";
    bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    if (!written || ::rename(temporary.c_str(), options_.portFile->c_str()) != 0) {
      ::unlink(temporary.c_str());
      throw std::runtime_error("cannot write the port file");
    }
  }
  return url;
}

void RelayServer::stopOnSignals() {
  signals_ = std::make_unique<asio::signal_set>(context_, SIGTERM, SIGINT);
  // The handler runs on one of the context's threads, so signals are acted on once start() has
  // been called.
  signals_->async_wait([this](const asio::error_code& ec, int) {
    if (!ec) stop();
  });
}

// It does not join, because the signal handler calls it from a worker thread, which cannot join
// itself. context_.stop() makes run() return without working off the handlers still queued.
void RelayServer::stop() {
  http_->stop();
  work_.reset();
  context_.stop();
}

void RelayServer::wait() {
  for (auto& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  // With the list empty, a second call, such as the destructor's, does nothing.
  threads_.clear();
}

}  // namespace kv::relay
