// The connection test in one process against a real relay: the test plays the
// other computer with the room's tokens (this process's device key is bound to
// both), so it sees the peer's request as the host does and hands it answers
// of its own making; and it feeds the host's answer step with what a relay
// may hold.
#include <future>
#include <regex>

#include "base/Crypto.h"
#include "base/ScopeGuard.h"
#include "base/Uuid.h"
#include "engine/EngineText.h"
#include "engine/RoadTestSupport.h"
#include "transport/RelayCalls.h"
#include "transport/RelayFailure.h"

namespace kv::test {
namespace {

using namespace std::chrono_literals;

class ConnectionTestAtRelay : public RoadTest {
 protected:
  void SetUp() override {
    RoadTest::SetUp();
    room_ = pairing_.host.id;
  }

  PrintEngine& startWith(const PrinterConnection& connection) {
    auto tuned = options();
    tuned.testPollInterval = 20ms;
    engine_ = PrintEngine::create(root(), {connection}, false, tuned);
    return *engine_;
  }

  // The pending request as the host reads it, once the peer has put one.
  ConnectionTestPacket pendingRequest() {
    std::optional<ConnectionTestPacket> packet;
    EXPECT_TRUE(waitUntil(
        [&] {
          try {
            packet = runBlocking(RelayCalls::readConnectionTest(hostRelay(), room_));
            return true;
          } catch (const RelayFailure& failure) {
            if (failure.status != 404) throw;
            return false;
          }
        },
        20s, 10ms));
    return packet.value_or(ConnectionTestPacket{});
  }
  void answerAsHost(const std::string& requestID, const std::string& sealed) {
    runBlocking(RelayCalls::answerConnectionTest(hostRelay(), room_, {requestID, sealed}));
  }

  std::string room_;
};

TEST_F(ConnectionTestAtRelay, ThePeerSealsAFreshRequestAndTakesOnlyItsOwnValidAnswer) {
  auto& engine = startWith(pairing_.peer);
  PrinterConnection otherKey = pairing_.peer;
  otherKey.key = TransferCrypto::newKey();

  struct Case {
    std::string name;
    const PrinterConnection* sealer;
    bool sameNonce;
    double answeredAgo;
    std::string expected;  // "" for accepted
  } cases[] = {
      {"valid", &pairing_.host, true, 0, ""},
      {"119 s old", &pairing_.host, true, 119, ""},
      {"120 s old", &pairing_.host, true, 120, EngineText::invalidTestAnswer},
      {"120 s ahead", &pairing_.host, true, -120, EngineText::invalidTestAnswer},
      {"another nonce", &pairing_.host, false, 0, EngineText::invalidTestAnswer},
      {"another key", &otherKey, true, 0, "cipher"},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    auto test =
        std::async(std::launch::async, [&] { return runBlocking(engine.testConnection(room_)); });
    // A case that fails before the answer ends the test by its deadline, so
    // that the future can be left.
    ScopeGuard ends([this] { clock_.advance(100); });
    auto packet = pendingRequest();
    ASSERT_TRUE(packet.requestID && packet.ciphertext);
    const std::string id = *packet.requestID;
    EXPECT_TRUE(isCanonicalUuid(id)) << id;
    auto request = TransferCrypto::open<ConnectionTestRequest>(*packet.ciphertext, pairing_.host,
                                                               "test/request/" + id);
    std::regex twoUpperCaseUuids(
        "([0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}){2}");
    EXPECT_TRUE(std::regex_match(request.nonce, twoUpperCaseUuids)) << request.nonce;
    EXPECT_EQ(request.createdAt, clock_.now());

    ConnectionTestResponse answer{each.sameNonce ? request.nonce : request.nonce + "X", false,
                                  "media-empty", true, clock_.now() - each.answeredAgo};
    answerAsHost(id, TransferCrypto::seal(answer, *each.sealer, "test/response/" + id));
    if (each.expected.empty()) {
      EXPECT_EQ(test.get(), answer);
    } else if (each.expected == "cipher") {
      EXPECT_THROW(test.get(), CryptoError);
    } else {
      EXPECT_EQ(failureText([&] { test.get(); }), each.expected);
    }
  }
}

TEST_F(ConnectionTestAtRelay, ACancelledTestEndsAtOnce) {
  auto& engine = startWith(pairing_.peer);
  // The engine's clock stands still, so only the cancellation can end it. The
  // test's task and its cancellation run on the engine's strand: asio hands a
  // cancellation on to the operation's waits on the emitting thread.
  auto strand = Access::strand(engine);
  auto signal = std::make_shared<asio::cancellation_signal>();
  auto ended = std::make_shared<std::promise<std::exception_ptr>>();
  asio::co_spawn(strand, engine.testConnection(room_),
                 asio::bind_cancellation_slot(
                     signal->slot(), [ended](std::exception_ptr failure, ConnectionTestResponse) {
                       ended->set_value(failure);
                     }));
  pendingRequest();
  asio::post(strand, [signal] { signal->emit(asio::cancellation_type::terminal); });
  auto result = ended->get_future();
  if (result.wait_for(20s) != std::future_status::ready) {
    clock_.advance(1000);  // lets the test end by its deadline rather than run on
    FAIL() << "the cancelled test still runs";
  }
  auto failure = result.get();
  ASSERT_TRUE(failure);
  try {
    std::rethrow_exception(failure);
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code(), asio::error::operation_aborted);
  }
}

TEST_F(ConnectionTestAtRelay, OnlyAnActivePeerConnectionIsTested) {
  auto removed = pairing_.peer;
  removed.revoked = true;
  engine_ = PrintEngine::create(root(), {pairing_.host, removed}, false, options());
  for (const auto& room : {room_, std::string("c0ffee00-0000-4000-8000-000000000000")})
    EXPECT_EQ(failureText([&] { runBlocking(engine_->testConnection(room)); }),
              EngineText::noActivePeerConnection)
        << room;
  EXPECT_EQ(count(relay_.logText(), "PUT "), 0u) << "nothing sent";
}

// What the host's answer step does with what the relay holds before it would
// look at its printers: nothing at all, or a failure that ends the pass.
TEST_F(ConnectionTestAtRelay, TheHostsAnswerStepIgnoresNothingToAnswerAndFailsOnBadReplies) {
  auto& engine = startWith(pairing_.host);
  const std::string id = Uuid::random().lower();
  PrinterConnection otherKey = pairing_.peer;
  otherKey.key = TransferCrypto::newKey();
  const std::string foreign = TransferCrypto::seal(ConnectionTestRequest{"N", clock_.now()},
                                                   otherKey, "test/request/" + id);

  struct Case {
    std::string name;
    int status;        // 0: the relay's own answer to what the peer put
    std::string body;  // the planted reply
    std::string failure;
  } cases[] = {
      {"nothing pending", 0, "", ""},
      {"request id not a UUID", 200, R"({"requestID":"test-1","ciphertext":"AAAA"})", ""},
      {"no request id", 200, R"({"ciphertext":"AAAA"})", ""},
      {"no ciphertext", 200, R"({"requestID":")" + id + R"("})", ""},
      {"relay failure", 503, "", "relay"},
      {"not a packet", 200, "[]", "json"},
      {"sealed under another key", 0, foreign, "cipher"},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    if (each.status == 0 && !each.body.empty())
      runBlocking(RelayCalls::requestConnectionTest(peerRelay(), room_, {id, each.body}));
    else if (!each.body.empty())
      relay_.injectReply("GET", "/connection-test", each.status, each.body);
    else if (each.status != 0)
      relay_.injectFault("GET", "/connection-test", each.status);
    auto step = [&] { Access::answerConnectionTest(engine, pairing_.host, "Buero"); };
    if (each.failure.empty()) {
      EXPECT_NO_THROW(step());
    } else if (each.failure == "cipher") {
      EXPECT_THROW(step(), CryptoError);
    } else if (each.failure == "json") {
      EXPECT_THROW(step(), JsonError);
    } else {
      try {
        step();
        ADD_FAILURE() << "no failure";
      } catch (const RelayFailure& failure) {
        EXPECT_EQ(failure.status, each.status);
      }
    }
    EXPECT_TRUE(Access::testReplies(engine).empty()) << "nothing answered";
  }
  EXPECT_EQ(count(relay_.logText(), "PUT /v2/rooms/" + room_ + "/connection-test/response"), 0u);
}

}  // namespace
}  // namespace kv::test
