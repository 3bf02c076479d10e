#include "printing/LoopbackPrintListener.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/Uuid.h"
#include "printing/HttpRequestReader.h"

namespace kv {

using asio::ip::tcp;

struct LoopbackPrintListener::State : std::enable_shared_from_this<State> {
  State(std::uint16_t port, Handler handler, Options options, Runtime& runtime)
      : exec(runtime), port(port), handler(std::move(handler)), options(options) {}

  SerialExecutor exec;
  std::atomic<std::uint16_t> port;
  Handler handler;
  Options options;
  // Present while listening; the generation tells a stale accept loop from the current one.
  std::optional<std::vector<std::shared_ptr<tcp::acceptor>>> listener;
  std::uint64_t generation = 0;
  std::map<Uuid, std::shared_ptr<tcp::socket>> active;

  void listen(std::optional<LoopbackPortHold> held);
  void closeListener();
  asio::awaitable<void> acceptLoop(std::shared_ptr<tcp::acceptor> acceptor,
                                   std::uint64_t generation);
  asio::awaitable<void> serve(tcp::socket connection);
  asio::awaitable<IncomingPrintRequest> read(tcp::socket& connection,
                                             std::shared_ptr<bool> headerRead);
};

namespace {

void closeQuietly(tcp::socket& socket) {
  std::error_code ignored;
  socket.close(ignored);
}

// Failures that say nothing about the listening socket itself: the process or
// the system is out of descriptors or memory for the moment.
bool temporaryAcceptFailure(const std::error_code& error) {
  if (error.category() != asio::error::get_system_category()) return false;
  switch (error.value()) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
      return true;
    default:
      return false;
  }
}

}  // namespace

void LoopbackPrintListener::State::listen(std::optional<LoopbackPortHold> held) {
  // A port held since it was chosen is served as it is; any other is taken now.
  LoopbackPortHold hold = held ? std::move(*held) : LoopbackPortHold::take(port);
  port = hold.port();
  auto acceptors = hold.handOver(exec.strand());
  listener = acceptors;
  ++generation;
  for (auto& acceptor : acceptors)
    exec.spawn([self = shared_from_this(), acceptor, generation = generation] {
      return self->acceptLoop(acceptor, generation);
    });
}

void LoopbackPrintListener::State::closeListener() {
  if (!listener) return;
  for (auto& acceptor : *listener) {
    std::error_code ignored;
    acceptor->close(ignored);
  }
  listener.reset();
}

asio::awaitable<void> LoopbackPrintListener::State::acceptLoop(
    std::shared_ptr<tcp::acceptor> acceptor, std::uint64_t acceptGeneration) {
  std::chrono::milliseconds pause{0};
  for (;;) {
    std::error_code error;
    auto connection =
        co_await acceptor->async_accept(asio::redirect_error(asio::use_awaitable, error));
    if (error && temporaryAcceptFailure(error)) {
      // The waiting connection stays queued; try again once something may be free.
      pause = pause.count() == 0 ? acceptRetryFirst : std::min(pause * 2, acceptRetryMaximum);
      asio::steady_timer timer(exec.strand(), pause);
      std::error_code ignored;
      co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
      if (acceptGeneration != generation || !acceptor->is_open()) co_return;
      continue;
    }
    if (error) {
      // Only the socket's own failure (or stop) ends the loop; a listener
      // that fails stops accepting until the next start.
      if (acceptGeneration == generation) closeListener();
      co_return;
    }
    pause = std::chrono::milliseconds(0);
    exec.spawn([self = shared_from_this(), connection = std::move(connection)]() mutable {
      return self->serve(std::move(connection));
    });
  }
}

asio::awaitable<void> LoopbackPrintListener::State::serve(tcp::socket socket) {
  std::error_code endpointError;
  auto remote = socket.remote_endpoint(endpointError);
  if (endpointError || !loopback(remote.address()) || active.size() >= connectionLimit) {
    closeQuietly(socket);  // refused without a byte
    co_return;
  }
  auto id = Uuid::random();
  auto connection = std::make_shared<tcp::socket>(std::move(socket));
  active[id] = connection;

  asio::steady_timer watchdog(exec.strand(), options.watchdog);
  watchdog.async_wait([connection](std::error_code error) {
    if (!error) closeQuietly(*connection);
  });
  // The head deadline ends once the head is read; the flag also covers a
  // timer that fired while the head was being completed.
  auto headerRead = std::make_shared<bool>(false);
  asio::steady_timer headDeadline(exec.strand(), options.headDeadline);
  headDeadline.async_wait([connection, headerRead](std::error_code error) {
    if (!error && !*headerRead) closeQuietly(*connection);
  });

  // The connection leaves the count before its reply goes out: a client that
  // has its reply may connect again at once (CUPS' backend does, beside its
  // status connection) and must not find the place still taken, or its next
  // request is refused and CUPS drops the job as if it had printed.
  bool answered = false;
  std::optional<std::filesystem::path> document;
  try {
    auto request = co_await read(*connection, headerRead);
    document = request.document;
    // Named first: GCC 12 destroys temporaries of a co_await expression twice.
    auto answering = handler(std::move(request));
    auto answer = co_await std::move(answering);
    auto reply = successReply(answer);
    active.erase(id);
    std::error_code error;
    co_await asio::async_write(*connection, asio::buffer(reply),
                               asio::redirect_error(asio::use_awaitable, error));
    answered = !error;
  } catch (...) {
  }
  if (document) ::unlink(document->c_str());  // sent or not, the file has served its purpose
  if (!answered) {
    active.erase(id);
    std::error_code ignored;  // the client may be gone already
    co_await asio::async_write(*connection, asio::buffer(failureReply),
                               asio::redirect_error(asio::use_awaitable, ignored));
  }
  watchdog.cancel();
  headDeadline.cancel();
  std::error_code ignored;
  connection->shutdown(tcp::socket::shutdown_both, ignored);
  closeQuietly(*connection);
}

asio::awaitable<IncomingPrintRequest> LoopbackPrintListener::State::read(
    tcp::socket& connection, std::shared_ptr<bool> headerRead) {
  HttpRequestReader reader;
  Bytes received(HttpRequestReader::receiveLimit);
  for (;;) {
    auto wait = reader.advance();
    if (reader.headerRead()) *headerRead = true;
    switch (wait) {
      case HttpRequestReader::Wait::receive: {
        std::error_code error;
        auto count = co_await connection.async_read_some(
            asio::buffer(received), asio::redirect_error(asio::use_awaitable, error));
        if (error && error != asio::error::eof) throw std::system_error(error);
        reader.received(ByteView(received.data(), error ? 0 : count));
        break;
      }
      case HttpRequestReader::Wait::sendContinue:
        co_await asio::async_write(connection, asio::buffer(HttpRequestReader::continueReply),
                                   asio::use_awaitable);
        reader.continueSent();
        break;
      case HttpRequestReader::Wait::complete:
        co_return reader.request();
    }
  }
}

LoopbackPrintListener::LoopbackPrintListener(std::uint16_t port, Handler handler, Options options,
                                             Runtime& runtime)
    : state_(std::make_shared<State>(port, std::move(handler), options, runtime)) {}

LoopbackPrintListener::~LoopbackPrintListener() {
  asio::post(state_->exec.strand(), [state = state_] { state->closeListener(); });
}

asio::awaitable<void> LoopbackPrintListener::start(std::optional<LoopbackPortHold> held) {
  return state_->exec.run(
      [state = state_, held = std::move(held)]() mutable -> asio::awaitable<void> {
        if (!state->listener) state->listen(std::move(held));
        co_return;
      });
}

asio::awaitable<void> LoopbackPrintListener::stop() {
  return state_->exec.run([state = state_]() -> asio::awaitable<void> {
    state->closeListener();
    for (auto& [id, connection] : state->active) closeQuietly(*connection);
    state->active.clear();
    co_return;
  });
}

std::uint16_t LoopbackPrintListener::port() const {
  return state_->port;
}

bool LoopbackPrintListener::loopback(const asio::ip::address& host) {
  if (host.is_v4()) return host.to_v4().to_bytes()[0] == 127;
  if (!host.is_v6()) return false;
  auto v6 = host.to_v6();
  if (v6 == asio::ip::address_v6::loopback()) return true;
  static constexpr asio::ip::address_v6::bytes_type mappedLoopback{0, 0, 0,    0,    0,   0, 0, 0,
                                                                   0, 0, 0xFF, 0xFF, 127, 0, 0, 1};
  return v6.to_bytes() == mappedLoopback;
}

Bytes LoopbackPrintListener::successReply(ByteView ipp) {
  auto reply = toBytes("HTTP/1.1 200 OK\r\nContent-Type: application/ipp\r\nContent-Length: " +
                       std::to_string(ipp.size()) + "\r\nConnection: close\r\n\r\n");
  reply.insert(reply.end(), ipp.begin(), ipp.end());
  return reply;
}

}  // namespace kv
