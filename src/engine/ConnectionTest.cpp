// The connection test: the peer's sealed request and its polling for the
// answer, and the host's sealed answer, kept per request id.
#include <cmath>
#include <optional>
#include <system_error>

#include "base/UnicodeText.h"
#include "base/Uuid.h"
#include "engine/EngineText.h"
#include "engine/PrintEngine.h"
#include "records/TransferCrypto.h"
#include "records/TransferError.h"
#include "transport/RelayCalls.h"
#include "transport/RelayFailure.h"

namespace kv {

namespace {

std::string requestContext(const std::string& requestID) {
  return "test/request/" + requestID;
}

std::string responseContext(const std::string& requestID) {
  return "test/response/" + requestID;
}

// Two records' times agree when they lie strictly less than the window apart,
// either way: the two computers' clocks need not run in step.
bool fresh(double recordTime, double now, double window) {
  return std::abs(now - recordTime) < window;
}

asio::awaitable<void> throwIfCancelled() {
  auto state = co_await asio::this_coro::cancellation_state;
  if (state.cancelled() != asio::cancellation_type::none)
    throw std::system_error(asio::error::operation_aborted);
}

}  // namespace

asio::awaitable<ConnectionTestResponse> PrintEngine::testConnection(std::string room) {
  return executor_.run(
      [self = shared_from_this(), room]() -> asio::awaitable<ConnectionTestResponse> {
        const auto* active = self->activeConnection(room, StationRole::peer);
        if (!active) throw TransferError(EngineText::noActivePeerConnection);
        // The copy taken now serves the whole test.
        const PrinterConnection connection = *active;
        const Clock& clock = self->options_.clock;

        const std::string requestID = Uuid::random().lower();
        const std::string nonce = Uuid::random().upper() + Uuid::random().upper();
        ConnectionTestRequest request{nonce, clock.now()};
        std::string sealed = TransferCrypto::seal(request, connection, requestContext(requestID));

        const RelayClient relay{connection.relay, connection.token};
        ConnectionTestUpload upload{requestID, sealed};
        co_await RelayCalls::requestConnectionTest(relay, room, std::move(upload));
        const double deadline = clock.now() + self->options_.testDeadline;

        for (;;) {
          if (!(clock.now() < deadline)) throw TransferError(EngineText::otherAppNotAnswering);
          co_await throwIfCancelled();
          ConnectionTestPacket packet = co_await RelayCalls::readConnectionTest(relay, room);
          // Another request's answer (an earlier test, or a later one of the
          // same room) is not this test's: keep polling.
          if (packet.requestID == requestID && packet.ciphertext) {
            auto answer = TransferCrypto::open<ConnectionTestResponse>(
                *packet.ciphertext, connection, responseContext(requestID));
            if (answer.nonce == nonce &&
                fresh(answer.answeredAt, clock.now(), self->options_.testFreshness))
              co_return answer;
            throw TransferError(EngineText::invalidTestAnswer);
          }
          co_await sleepFor(self->options_.testPollInterval);
        }
      });
}

asio::awaitable<void> PrintEngine::answerConnectionTest(PrinterConnection connection,
                                                        std::string queue) {
  const std::string room = connection.id;
  const RelayClient relay{connection.relay, connection.token};

  std::optional<ConnectionTestPacket> pending;
  try {
    pending = co_await RelayCalls::readConnectionTest(relay, room);
  } catch (const RelayFailure& failure) {
    // 404: no test is waiting for an answer.
    if (failure.status != 404) throw;
  }
  if (!pending || !pending->requestID || !isUuid(*pending->requestID) || !pending->ciphertext)
    co_return;
  const std::string requestID = *pending->requestID;

  // The same request again (its answer did not reach the relay, or the relay
  // still offers it): the kept answer goes once more, byte for byte.
  std::string sealed;
  auto kept = testReplies_.find(room);
  if (kept != testReplies_.end() && kept->second.first == requestID) {
    sealed = kept->second.second;
  } else {
    auto request = TransferCrypto::open<ConnectionTestRequest>(*pending->ciphertext, connection,
                                                               requestContext(requestID));
    // A stale request, or one whose nonce is out of all proportion, gets no
    // answer at all; the peer's test ends by its deadline.
    if (!fresh(request.createdAt, options_.clock.now(), options_.testFreshness)) co_return;
    if (request.nonce.size() > options_.testNonceLimit &&
        unicode::countGraphemes(request.nonce) > options_.testNonceLimit)
      co_return;

    auto lookUp = [queue]() -> std::optional<LocalPrinter> {
      for (auto& printer : LocalPrinter::read())
        if (printer.id == queue) return printer;
      return std::nullopt;
    };
    std::optional<LocalPrinter> printer = co_await offload(std::move(lookUp), runtime_);

    ConnectionTestResponse answer{request.nonce, printer.has_value(),
                                  printer ? printer->reasons : std::string(),
                                  connection.readOnly == true, options_.clock.now()};
    sealed = TransferCrypto::seal(answer, connection, responseContext(requestID));
    // Kept before the upload, so an upload that fails is repeated with the
    // same text by the next pass.
    testReplies_[room] = {requestID, sealed};
  }

  ConnectionTestUpload upload{requestID, std::move(sealed)};
  co_await RelayCalls::answerConnectionTest(relay, room, std::move(upload));
}

}  // namespace kv
