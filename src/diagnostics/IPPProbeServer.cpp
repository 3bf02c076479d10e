/*
 * Accepts loopback connections, reads one HTTP request from each, and either refuses the IPP
 * operation or passes it to the target and rewrites the answer. The public object is a thin
 * handle: its coroutines run on the strand of a shared State, which the accept loop and the
 * connection handlers use too, so counters, listener and connection map need no lock. The blocking
 * exchange with the target runs on a worker and works on copies. A server is started, then stopped
 * for good; a stopped one cannot be started again.
 */
#include "diagnostics/IPPProbeServer.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/ProcessArguments.h"
#include "base/Url.h"
#include "base/Utf8.h"
#include "base/Uuid.h"
#include "diagnostics/DiagnosticMode.h"
#include "diagnostics/IPPProbeForwarder.h"
#include "records/IPPMessage.h"

namespace kv {

using asio::ip::tcp;

namespace {

constexpr std::uint16_t getPrinterAttributes = 0x000B;
constexpr std::uint16_t operationNotSupported = 0x0501;
// Answers with a status from here upwards are passed on unchanged by exchange().
constexpr std::uint16_t firstClientError = 0x0400;
constexpr std::string_view headerEnd = "\r\n\r\n";

std::uint16_t word(const Bytes& header, std::size_t at) {
  // Big-endian, as IPP sends its numbers: the bytes 0x00 0x0B give 0x000B. The caller must make
  // sure that at + 1 lies inside the header.
  return static_cast<std::uint16_t>(header[at] << 8 | header[at + 1]);
}

// Header names and values compare in Unicode lower case, as the client may
// write them in any case.
std::string lowerCase(std::string_view text) {
  // The root locale keeps the result independent of the system language; under Turkish rules the
  // "I" in "APPLICATION/IPP" would become a dotless letter and the comparison would fail.
  std::string lowered;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(lowered);
  return lowered;
}

bool isBlank(UChar32 c) {
  return c == '\t' || u_charType(c) == U_SPACE_SEPARATOR;
}

// Removes the Unicode space separators and tabs at both ends (valid UTF-8).
std::string trimBlanks(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  int32_t length = static_cast<int32_t>(text.size());
  int32_t start = 0;
  while (start < length) {
    int32_t next = start;
    UChar32 c;
    U8_NEXT(bytes, next, length, c);
    if (!isBlank(c)) break;
    start = next;
  }
  int32_t end = length;
  // Walks back by whole characters and no further than start. Text made of blanks alone has start
  // at length already, so this loop is skipped and the result is empty.
  while (end > start) {
    int32_t previous = end;
    UChar32 c;
    U8_PREV(bytes, start, previous, c);
    if (!isBlank(c)) break;
    end = previous;
  }
  return std::string(text.substr(start, end - start));
}

// A content length: decimal digits only (no sign, no blank), within the limits.
std::optional<std::uint64_t> contentLength(const std::string& text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Tested after each digit, so value is at most 262144 before the next multiplication and a
    // very long digit string cannot overflow.
    if (value > IPPProbeServer::bodyLimit) return std::nullopt;
  }
  if (value < IPPProbeServer::minimumBody) return std::nullopt;
  return value;
}

struct RequestHead {
  std::uint64_t length = 0;
  bool expectContinue = false;
};

// The header block up to (not including) the empty line.
RequestHead parseHead(std::string_view block) {
  // The size is tested here as well because readRequest applies its limit just while the empty
  // line has not been found; the last receive can bring a longer block together with its end.
  if (block.size() > IPPProbeServer::headerLimit || !utf8::isValid(block))
    throw IPPError::malformed();
  std::vector<std::string_view> lines;
  // An empty block still yields one empty line, so lines.front() below is valid. At the last line
  // npos serves as the count and takes the rest.
  for (std::size_t start = 0;;) {
    std::size_t end = block.find("\r\n", start);
    lines.push_back(block.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 2;
  }
  if (lines.front() != "POST /ipp/print HTTP/1.1" && lines.front() != "POST /ipp/print HTTP/1.0")
    throw IPPError::malformed();
  std::map<std::string, std::string> fields;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::size_t colon = lines[i].find(':');
    if (colon == std::string_view::npos) throw IPPError::malformed();
    // Not trimmed: "Content-Type :" names another header than "content-type".
    std::string name = lowerCase(lines[i].substr(0, colon));
    // A repeated header name is an error, so two content lengths cannot compete and no value is
    // silently dropped.
    if (!fields.emplace(name, trimBlanks(lines[i].substr(colon + 1))).second)
      throw IPPError::malformed();
  }
  auto type = fields.find("content-type");
  if (type == fields.end() || lowerCase(type->second) != "application/ipp")
    throw IPPError::malformed();
  // The body is measured by its content length alone; chunked framing is not decoded.
  if (fields.count("transfer-encoding")) throw IPPError::malformed();
  auto lengthField = fields.find("content-length");
  if (lengthField == fields.end()) throw IPPError::malformed();
  auto length = contentLength(lengthField->second);
  if (!length) throw IPPError::malformed();
  auto expect = fields.find("expect");
  // Other Expect values are ignored and the body is simply awaited.
  return {*length, expect != fields.end() && lowerCase(expect->second) == "100-continue"};
}

void closeQuietly(tcp::socket& socket) {
  // Errors are dropped because the watchdog, stop() and the handler may each close the same
  // socket, in any order.
  std::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

std::string endpointText(const tcp::endpoint& endpoint) {
  std::ostringstream text;
  text << endpoint;
  return text.str();
}

}  // namespace

struct IPPProbeServer::State : std::enable_shared_from_this<State> {
  State(std::string target, std::uint16_t port, Options options, Runtime& runtime)
      : exec(runtime),
        runtime(runtime),
        target(std::move(target)),
        port(port),
        options(options),
        diagnostics(hasProcessArgument("--serve-ipp-probe")) {}

  // The pending start: ended by the listener's readiness or by stop().
  struct Readiness {
    // The timer serves as an event: it is set to the far end of time, so a wait on it ends by
    // cancel(), and result then tells success (empty) from failure.
    explicit Readiness(const Strand& strand) : timer(strand) {
      timer.expires_at(asio::steady_timer::time_point::max());
    }
    asio::steady_timer timer;
    std::error_code result;
  };
  // The map, the handler and the watchdog hold copies. They share one socket, and the code relies
  // on copies of the token sharing one cancel state.
  struct Connection {
    std::shared_ptr<tcp::socket> socket;
    CancelToken forwarding;  // ends the target exchange with the connection
  };

  SerialExecutor exec;
  Runtime& runtime;
  std::shared_ptr<tcp::acceptor> listener;
  std::shared_ptr<Readiness> readiness;
  std::map<Uuid, Connection> connections;
  std::string target;
  // Atomic because port() reads it from the caller's thread, outside the strand that sets it at
  // start.
  std::atomic<std::uint16_t> port;
  Options options;
  std::int64_t forwardedQueries = 0;
  std::int64_t blockedOperations = 0;
  bool stopped = false;  // the session is gone: no start, no forwarding
  bool diagnostics;

  // A stopped server reports nothing more: the command's last line stays its own.
  void diagnostic(const std::string& line) const {
    if (diagnostics && !stopped) DiagnosticMode::report(line);
  }
  std::string localURI() const { return "ipp://127.0.0.1:" + std::to_string(port) + "/ipp/print"; }
  // The target with its scheme set to "ipp", everything else kept.
  std::string forwardingURI() const { return "ipp" + target.substr(4); }

  asio::awaitable<void> start();
  void listenerReady(std::shared_ptr<Readiness> wait);
  void stop();
  asio::awaitable<void> acceptLoop(std::shared_ptr<tcp::acceptor> acceptor);
  asio::awaitable<void> handle(tcp::socket socket);
  asio::awaitable<Bytes> exchange(Bytes body, CancelToken forwarding);
  asio::awaitable<Bytes> readRequest(tcp::socket& socket);
};

namespace {

// One receive of 1 to 65536 bytes appended to buffer.
asio::awaitable<void> receive(tcp::socket& socket, Bytes& buffer) {
  std::size_t had = buffer.size();
  // The buffer is grown by a full chunk for the read and then cut to what arrived, or to its old
  // size after an error, so callers can trust size(). It must not be touched while the read is
  // pending.
  buffer.resize(had + IPPProbeServer::receiveLimit);
  std::error_code error;
  auto count = co_await socket.async_read_some(
      asio::buffer(buffer.data() + had, IPPProbeServer::receiveLimit),
      asio::redirect_error(asio::use_awaitable, error));
  buffer.resize(had + (error ? 0 : count));
  if (error == asio::error::eof) throw IPPError::http("Verbindung beendet.");
  if (error) throw std::system_error(error);
}

asio::awaitable<void> send(tcp::socket& socket, ByteView data) {
  co_await asio::async_write(socket, asio::buffer(data.data(), data.size()), asio::use_awaitable);
}

asio::awaitable<void> sendHTTP(tcp::socket& socket, ByteView body, std::string_view status,
                               std::string_view type) {
  // Content-Length counts the body's bytes alone. The reply is a local of this coroutine and so
  // outlives the write that is awaited below.
  auto reply = toBytes(
      "HTTP/1.1 " + std::string(status) + "\r\nContent-Type: " + std::string(type) +
      "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n");
  reply.insert(reply.end(), body.begin(), body.end());
  co_await send(socket, reply);
}

}  // namespace

asio::awaitable<Bytes> IPPProbeServer::State::readRequest(tcp::socket& socket) {
  Bytes buffer;
  std::size_t end, searched = 0;
  for (;;) {
    std::string_view seen(reinterpret_cast<const char*>(buffer.data()), buffer.size());
    // An end mark split between two receives is still found: with 100 bytes read and no match, the
    // next search begins at byte 97.
    end = seen.find(headerEnd, searched);
    if (end != std::string_view::npos) break;
    if (buffer.size() > headerLimit) throw IPPError::malformed();
    // Bytes already searched need no second look, bar the last three.
    searched = buffer.size() < headerEnd.size() ? 0 : buffer.size() - (headerEnd.size() - 1);
    co_await receive(socket, buffer);
  }
  auto head = parseHead(std::string_view(reinterpret_cast<const char*>(buffer.data()), end));
  // The receive that completed the header may have brought part or all of the body, which is
  // carried over here.
  Bytes body(buffer.begin() + static_cast<std::ptrdiff_t>(end + headerEnd.size()), buffer.end());
  // A client that has already sent its whole body gets no interim reply.
  if (body.size() < head.length && head.expectContinue)
    co_await send(socket, asBytes("HTTP/1.1 100 Continue\r\n\r\n"));
  while (body.size() < head.length) {
    co_await receive(socket, body);
    // The announced length is at most 262144, but a receive may overshoot it: 262143 bytes plus a
    // full chunk would be 327679. The exact comparison after the loop catches smaller excesses.
    if (body.size() > bodyLimit) throw IPPError::malformed();
  }
  if (body.size() != head.length) throw IPPError::malformed();  // bytes after the body
  co_return body;
}

asio::awaitable<Bytes> IPPProbeServer::State::exchange(Bytes body, CancelToken forwarding) {
  auto request = IPPMessage::parse(body);
  // Bytes 2 and 3 hold the operation in a request and the status in a reply. Data after the
  // attributes also blocks the request, even for the permitted operation, so no document reaches
  // the target.
  if (word(request.header, 2) != getPrinterAttributes || !request.document.empty()) {
    ++blockedOperations;
    co_return IPPMessage::rejection(body, operationNotSupported);
  }
  auto forwarded = std::make_shared<const Bytes>(request.forwardingRequest(forwardingURI()));
  diagnostic("PROBE_FORWARDING");
  // The job takes copies and shared bytes, not this, because it runs on a worker while other
  // connections go on changing the State on its strand.
  auto post = [url = target, forwarded, timeout = options.forwardTimeout, forwarding] {
    return IPPProbeForwarder::post(url, *forwarded, timeout, forwarding);
  };
  auto reply = co_await offload(std::move(post), runtime);
  diagnostic("PROBE_REMOTE_RESPONSE " + std::to_string(reply.body.size()) + " bytes");
  if (reply.status != 200) throw IPPError::http(IPPProbeForwarder::notIppText);
  auto answer = IPPMessage::parse(reply.body);
  // From byte 4 on the header carries the request id, so an answer to some other request is
  // refused. An answer with document data is refused too.
  if (!std::equal(answer.header.begin() + 4, answer.header.end(), request.header.begin() + 4) ||
      !answer.document.empty())
    throw IPPError::malformed();
  // An IPP error from the target is returned byte for byte; other answers are rewritten with the
  // local URI. Both count as forwarded, while a failed or timed-out exchange throws earlier and
  // does not.
  Bytes result =
      word(answer.header, 2) >= firstClientError ? reply.body : answer.localResponse(localURI());
  ++forwardedQueries;
  co_return result;
}

asio::awaitable<void> IPPProbeServer::State::handle(tcp::socket accepted) {
  std::error_code endpointError;
  auto peer = accepted.remote_endpoint(endpointError);
  diagnostic("PROBE_PEER " + (endpointError ? std::string("unbekannt") : endpointText(peer)));
  // From this test to the entry in the map nothing is awaited, so on the strand two new
  // connections cannot both take the last of the eight places.
  if (endpointError || !isLoopback(peer.address()) || connections.size() >= connectionLimit) {
    closeQuietly(accepted);  // refused without a byte
    co_return;
  }
  auto id = Uuid::random();
  Connection connection{std::make_shared<tcp::socket>(std::move(accepted)), CancelToken()};
  connections[id] = connection;
  auto socket = connection.socket;

  asio::steady_timer watchdog(exec.strand(), options.watchdog);
  // Cancelling the token ends a forwarding on the worker, and closing the socket ends a pending
  // read or write; whichever the handler is waiting for then fails and it reaches its clean-up. A
  // cancelled timer arrives with an error and does nothing.
  watchdog.async_wait([connection](std::error_code error) {
    if (error) return;
    connection.forwarding.cancel();
    closeQuietly(*connection.socket);
  });

  std::exception_ptr failure;
  try {
    auto body = co_await readRequest(*socket);
    diagnostic("PROBE_IPP_REQUEST " + std::to_string(body.size()) + " bytes");
    auto answer = co_await exchange(std::move(body), connection.forwarding);
    co_await sendHTTP(*socket, answer, "200 OK", "application/ipp");
  } catch (...) {
    // Kept for later because a coroutine may not await inside a catch block, and the error reply
    // has to be awaited.
    failure = std::current_exception();
  }
  if (failure) {
    auto text = DiagnosticMode::errorText(failure);
    diagnostic("PROBE_REQUEST_FAILED " + text);
    std::string reply = "IPP-Probe: " + text + "\n";
    try {
      co_await sendHTTP(*socket, asBytes(reply), "502 Bad Gateway", "text/plain; charset=utf-8");
    } catch (...) {  // the client may be gone already
    }
  }
  watchdog.cancel();
  closeQuietly(*socket);
  // After stop() the map is already empty, and erasing a missing id does no harm.
  connections.erase(id);
}

asio::awaitable<void> IPPProbeServer::State::acceptLoop(std::shared_ptr<tcp::acceptor> acceptor) {
  for (;;) {
    std::error_code error;
    auto socket = co_await acceptor->async_accept(asio::redirect_error(asio::use_awaitable, error));
    if (error) {
      // A listener that fails is gone; a start still waiting learns why.
      if (listener == acceptor) {
        if (readiness) {
          readiness->result = error;
          readiness->timer.cancel();
          readiness.reset();
        }
        std::error_code ignored;
        listener->close(ignored);
        listener.reset();
      }
      co_return;
    }
    // Handlers run as separate coroutines, so a slow client does not keep the loop from accepting
    // the next one. The captured self keeps the State alive after the server object is destroyed.
    exec.spawn([self = shared_from_this(), socket = std::move(socket)]() mutable {
      return self->handle(std::move(socket));
    });
  }
}

void IPPProbeServer::State::listenerReady(std::shared_ptr<Readiness> wait) {
  // A different or empty pointer means this start has already been decided, so its result must not
  // be overwritten.
  if (readiness != wait) return;  // stopped or failed first
  readiness->timer.cancel();
  readiness.reset();
}

asio::awaitable<void> IPPProbeServer::State::start() {
  if (listener) co_return;
  if (stopped) throw std::system_error(asio::error::operation_aborted);
  auto acceptor = std::make_shared<tcp::acceptor>(exec.strand());
  tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  acceptor->open(endpoint.protocol());
  // Lets the port be bound again soon after an earlier run, while old connections still linger in
  // the system.
  acceptor->set_option(tcp::acceptor::reuse_address(true));
  acceptor->bind(endpoint);
  acceptor->listen();
  port = acceptor->local_endpoint().port();
  // Set after the steps that can throw: a failed bind leaves no listener behind, and start() may
  // be tried again.
  listener = acceptor;
  auto wait = std::make_shared<Readiness>(exec.strand());
  readiness = wait;
  exec.spawn([self = shared_from_this(), acceptor] { return self->acceptLoop(acceptor); });
  // Readiness arrives as a listener event would, from the runtime's loop
  // onto the strand; a stop that comes first ends this start with a cancellation.
  asio::post(runtime.context(), [weak = weak_from_this(), wait] {
    auto self = weak.lock();
    if (!self) return;
    asio::post(self->exec.strand(), [weak = std::weak_ptr<State>(self), wait] {
      if (auto self = weak.lock()) self->listenerReady(wait);
    });
  });
  std::error_code ignored;
  // Nothing is awaited between setting readiness and this wait, so on the strand no cancel can
  // come before the wait exists and be lost. The cancel itself shows up as an error and is
  // ignored; the outcome is in wait->result.
  co_await wait->timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  if (wait->result) throw std::system_error(wait->result);
}

void IPPProbeServer::State::stop() {
  if (listener) {
    std::error_code ignored;
    listener->close(ignored);
    listener.reset();
  }
  if (readiness) {
    // The result is set before the cancel so that the waiting start() finds it when it resumes and
    // throws.
    readiness->result = asio::error::operation_aborted;
    readiness->timer.cancel();
    readiness.reset();
  }
  for (auto& [id, connection] : connections) {
    connection.forwarding.cancel();
    closeQuietly(*connection.socket);
  }
  // Handlers still hold their own copies of socket and token, so clearing the map does not destroy
  // what they are using. A second stop() finds nothing left to end.
  connections.clear();
  stopped = true;
}

namespace {

bool validTarget(std::string_view text, std::uint16_t ownPort) {
  auto url = Url::parse(text);
  if (!url || !text.starts_with("http://") || !url->hasAuthority) return false;
  if (url->userInfo || url->query || url->fragment || url->path.empty()) return false;
  // A target on the server's own port would send forwarded requests back to this server.
  if (url->port && *url->port == ownPort) return false;
  // The host exactly as written (the parser lowers it); no user info is left before it.
  auto authority = text.substr(7, text.find_first_of("/?#", 7) - 7);
  auto host = authority.substr(0, authority.find(':'));
  return host == "127.0.0.1" || host == "localhost";
}

}  // namespace

IPPProbeServer::IPPProbeServer(std::string_view target, std::uint16_t port, Options options,
                               Runtime& runtime) {
  if (!validTarget(target, port)) throw IPPError::invalidTarget();
  state_ = std::make_shared<State>(std::string(target), port, options, runtime);
}

IPPProbeServer::~IPPProbeServer() {
  // The destructor cannot wait, so stop() is queued on the strand; the captured pointer keeps the
  // State alive until it has run.
  asio::post(state_->exec.strand(), [state = state_] { state->stop(); });
}

asio::awaitable<void> IPPProbeServer::start() {
  return state_->exec.run([state = state_] { return state->start(); });
}

asio::awaitable<void> IPPProbeServer::stop() {
  // stop() is an ordinary function, so it is wrapped in a coroutine that run() can execute on the
  // strand.
  return state_->exec.run([state = state_]() -> asio::awaitable<void> {
    state->stop();
    co_return;
  });
}

asio::awaitable<std::int64_t> IPPProbeServer::forwardedQueries() {
  // Read on the strand as well, because the counters are plain integers that the handlers change
  // there.
  return state_->exec.run(
      [state = state_]() -> asio::awaitable<std::int64_t> { co_return state->forwardedQueries; });
}

asio::awaitable<std::int64_t> IPPProbeServer::blockedOperations() {
  return state_->exec.run(
      [state = state_]() -> asio::awaitable<std::int64_t> { co_return state->blockedOperations; });
}

std::uint16_t IPPProbeServer::port() const {
  return state_->port;
}

bool IPPProbeServer::isLoopback(const asio::ip::address& host) {
  // The whole IPv4 range beginning with 127 counts as loopback.
  if (host.is_v4()) return host.to_v4().to_bytes()[0] == 127;
  if (!host.is_v6()) return false;
  auto bytes = host.to_v6().to_bytes();
  if (host.to_v6() == asio::ip::address_v6::loopback()) return true;
  // What remains is an IPv4 address mapped into IPv6: ten zero bytes, two bytes of 0xFF, then the
  // four IPv4 bytes. Byte 12 is the first of those, so 127 there is accepted and 10 is not.
  for (int i = 0; i < 10; ++i)
    if (bytes[i] != 0) return false;
  return bytes[10] == 0xFF && bytes[11] == 0xFF && bytes[12] == 127;
}

}  // namespace kv
