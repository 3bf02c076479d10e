// What the relay client sends and how it takes replies a real relay never
// gives, against a small local stub server: headers of unsigned and signed
// requests, the reply cap, redirects, non-HTTP bytes, time-outs, and input
// that never leaves the computer.
#include <gtest/gtest.h>

#include "base/Base64.h"
#include "base/Crypto.h"
#include "base/Json.h"
#include "base/Runtime.h"
#include "base/Uuid.h"
#include "records/ConnectionVault.h"
#include "records/TransferError.h"
#include "records/VaultTestSupport.h"
#include "transport/NetworkError.h"
#include "transport/RelayCalls.h"
#include "transport/RelayFailure.h"
#include "transport/RelaySession.h"
#include "transport/RelayStub.h"
#include "transport/RelayTexts.h"
#include "transport/ShortTimeout.h"
#include "transport/SignedRequest.h"

namespace kv {
namespace {

using test::RelayStub;
using test::StubRequest;

// Runs a coroutine to its end on the calling thread and hands back its result. An exception from
// the coroutine comes out of this call, which is what the try blocks and EXPECT_THROW checks below
// rely on.
template <class T>
T run(asio::awaitable<T> operation) {
  // An awaitable can only be moved, never copied.
  return runBlocking(std::move(operation));
}

const std::string ok = R"({"ok":true})";

class RelayClientReplies : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, so the tests here share a single in-memory store
  // instead of each starting with its own.
  static void SetUpTestSuite() {
    ConnectionVault::useStore(std::make_shared<test::MemorySecretStore>());
  }
};

// The signature of a stub-received request checks out against its own public
// key, over the method, the target path, the body and token.
void expectValidSignature(const StubRequest& request, const std::string& token) {
  // A copy, because operator[] on a map may insert a missing key and the request is const.
  auto headers = request.headers;
  // A failed ASSERT leaves only this helper, and the calling test carries on. It stops here
  // because without a signature the decoding further down would have nothing to work on.
  ASSERT_TRUE(headers.contains("x-kv-signature"));
  EXPECT_EQ(headers["x-kv-body-hash"], hexDigest(asBytes(request.body)));
  // Base64 turns every started group of 3 bytes into 4 characters: the 32-byte key needs 11
  // groups, so 44 characters, and the 64-byte signature needs 22 groups, so 88.
  EXPECT_EQ(headers["x-kv-public-key"].size(), 44u);
  EXPECT_EQ(headers["x-kv-signature"].size(), 88u);
  EXPECT_TRUE(isCanonicalUuid(headers["x-kv-nonce"]));
  // Rebuilt from what arrived on the wire, not from what the caller asked for. A path rewritten
  // after signing, or a body changed on the way, would therefore fail the check. The token goes in
  // only as its digest.
  std::string text = "Kestrovane/v2\n" + request.method + "\n" + request.target + "\n" +
                     headers["x-kv-time"] + "\n" + headers["x-kv-nonce"] + "\n" +
                     hexDigest(asBytes(request.body)) + "\n" + hexDigest(asBytes(token));
  EXPECT_TRUE(ed25519Verify(*base64Decode(headers["x-kv-public-key"]), asBytes(text),
                            *base64Decode(headers["x-kv-signature"])));
}

TEST_F(RelayClientReplies, HealthIsUnsignedWithAnEmptyBearerAndJsonType) {
  RelayStub stub([](const StubRequest&) {
    return RelayStub::reply(200, R"({"ok":true,"protocolVersion":2,"node":"print1"})");
  });
  auto health = run(RelayCalls::health(RelayClient{stub.baseUrl(), ""}));
  EXPECT_EQ(health.node, "print1");
  // The stub keeps every request it received, in order of arrival.
  auto requests = stub.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/health");
  EXPECT_EQ(requests[0].headers["authorization"], "Bearer ");
  EXPECT_EQ(requests[0].headers["content-type"], "application/json");
  EXPECT_TRUE(requests[0].body.empty());
  // rfind with start 0 can only match at the very beginning, so it yields 0 exactly when the name
  // starts with the prefix. The names are compared in lower case.
  for (const auto& [name, value] : requests[0].headers) {
    EXPECT_NE(name.rfind("x-kv-", 0), 0u) << name;
    EXPECT_NE(name, "cookie");
  }
}

TEST_F(RelayClientReplies, SignedRequestsCarryTheirHeaders) {
  RelayStub stub([](const StubRequest&) { return RelayStub::reply(200, ok); });
  const std::string room = Uuid::random().lower(), job = Uuid::random().lower();
  RelayClient peer{stub.baseUrl() + "/", "peer-token-1"};  // a base with "/" works alike

  // First call to the room: the bind, then the call; a DELETE carries no body.
  run(RelayCalls::deleteRoom(peer, room));
  // A binary block: octet-stream, sent at once without "Expect: 100-continue".
  Bytes block(1048604, 0x42);
  // The room was bound by the deletion above, so this call goes out without another bind. The
  // block is 1 MiB plus 28 bytes long.
  run(RelayCalls::uploadBlock(peer, room, job, 3, block));
  // The claim: signed over the empty token, never bound.
  run(RelayClient{stub.baseUrl(), ""}.request("POST", "v1/rooms/" + room + "/claim",
                                              toBytes(R"({"invitation":"x"})")));

  auto requests = stub.requests();
  // Bind, deletion, block and claim make four. A second bind for the same room, or one for the
  // claim, would raise the count.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].method + " " + requests[0].target, "POST /v2/rooms/" + room + "/bind");
  EXPECT_EQ(requests[0].body, "{}");
  // Just one slash before v2, although the base URL already ended in one.
  EXPECT_EQ(requests[1].method + " " + requests[1].target, "DELETE /v2/rooms/" + room);
  EXPECT_EQ(requests[1].headers["content-type"], "application/json");
  // Either no length at all or a length of 0 is accepted for the empty body; only another value
  // fails.
  EXPECT_FALSE(requests[1].headers.contains("content-length") &&
               requests[1].headers["content-length"] != "0");
  EXPECT_EQ(requests[1].headers["x-kv-body-hash"], hexDigest({}));
  EXPECT_EQ(requests[2].target, "/v2/rooms/" + room + "/jobs/" + job + "/chunks/3");
  EXPECT_EQ(requests[2].headers["content-type"], "application/octet-stream");
  // libcurl adds this header to large uploads by itself and then waits for the server's go-ahead,
  // so it has to be switched off.
  EXPECT_FALSE(requests[2].headers.contains("expect"));
  EXPECT_EQ(requests[2].body, toString(block));
  // The caller asked for v1; the path was rewritten before signing, since the signature check
  // below uses this received target.
  EXPECT_EQ(requests[3].target, "/v2/rooms/" + room + "/claim");
  // The bind at index 0 is signed with the same peer token as the two calls it prepares.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(requests[i].headers["authorization"], "Bearer peer-token-1");
    expectValidSignature(requests[i], "peer-token-1");
  }
  EXPECT_EQ(requests[3].headers["authorization"], "Bearer ");
  expectValidSignature(requests[3], "");
  // One device key for every request.
  EXPECT_EQ(requests[0].headers["x-kv-public-key"], requests[3].headers["x-kv-public-key"]);
  // Each request draws a fresh nonce, even for the same room and token.
  EXPECT_NE(requests[0].headers["x-kv-nonce"], requests[1].headers["x-kv-nonce"]);
}

TEST_F(RelayClientReplies, RepliesAreCappedAtFourMebibytes) {
  const std::size_t cap = 4194304;
  // The limit itself still passes and one byte more does not. The last case shows that size is
  // judged before status: an oversized 500 gives the invalid-reply error, not a refusal with
  // status 500.
  struct Case {
    int status;
    std::size_t size;
    bool passes;
  } cases[] = {{200, cap, true}, {200, cap + 1, false}, {500, cap + 1, false}};
  for (const auto& c : cases) {
    RelayStub stub(
        [&](const StubRequest&) { return RelayStub::reply(c.status, std::string(c.size, 'x')); });
    RelayClient relay{stub.baseUrl(), ""};
    try {
      // request() returns the raw body without parsing it, so a run of 'x' counts as a good reply.
      Bytes body = run(relay.request("GET", "health"));
      // Reached only when nothing was thrown, so an oversized reply that slips through fails here.
      EXPECT_TRUE(c.passes) << c.size;
      EXPECT_EQ(body.size(), c.size);
    } catch (const TransferError& error) {
      EXPECT_FALSE(c.passes) << c.size;
      EXPECT_EQ(error.message(), "Ungültige Antwort.");
    }
  }
  // Also when the reply has no length and just keeps coming.
  RelayStub endless([](const StubRequest&) {
    // The end of this body is marked only by closing the connection, so the client has to count
    // bytes as they come in. The lambda may read cap without capturing it because it is a
    // compile-time constant.
    return "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + std::string(cap + 100, 'y');
  });
  EXPECT_THROW(run(RelayClient{endless.baseUrl(), ""}.request("GET", "health")), TransferError);
}

TEST_F(RelayClientReplies, RedirectsAreNotFollowed) {
  // The target of the redirect would answer 200, so a client that followed it would return
  // normally and run into the FAIL below.
  RelayStub stub([](const StubRequest& request) {
    if (request.target == "/elsewhere") return RelayStub::reply(200, ok);
    return RelayStub::reply(302, "", "Location: /elsewhere\r\n");
  });
  try {
    run(RelayClient{stub.baseUrl(), ""}.request("GET", "health"));
    FAIL() << "redirect followed";
  } catch (const RelayFailure& failure) {
    EXPECT_EQ(failure.status, 302);
    EXPECT_EQ(failure.detail, "Anfrage fehlgeschlagen");
  }
  // The thrown status alone would not rule out a second request; the count does.
  EXPECT_EQ(stub.requests().size(), 1u);
}

TEST_F(RelayClientReplies, RefusalsCarryTheRelaysDetail) {
  // A further string member leaves the detail intact, as with 418, but one value that is not a
  // string, such as "code":7, makes the whole body unusable and the general text takes its place.
  struct Case {
    int status;
    std::string body;
    std::string description;
  } cases[] = {
      {404, R"({"error":"Raum nicht gefunden."})", "Kestrovane: Raum nicht gefunden. (404)"},
      {404, R"({"error":"Raum nicht gefunden.","code":7})",
       "Kestrovane: Anfrage fehlgeschlagen (404)"},
      {500, "", "Kestrovane: Anfrage fehlgeschlagen (500)"},
      {409, "<html></html>", "Kestrovane: Anfrage fehlgeschlagen (409)"},
      {418, R"({"error":"Teekanne","hint":"x"})", "Kestrovane: Teekanne (418)"},
  };
  for (const auto& c : cases) {
    RelayStub stub([&](const StubRequest&) { return RelayStub::reply(c.status, c.body); });
    try {
      run(RelayClient{stub.baseUrl(), ""}.request("GET", "health"));
      ADD_FAILURE() << c.body;
    } catch (const RelayFailure& failure) {
      EXPECT_EQ(failure.status, c.status);
      EXPECT_EQ(failure.errorDescription(), c.description);
    }
  }
}

TEST_F(RelayClientReplies, RepliesThatAreNotHttpAreRefused) {
  // Three ways to miss the protocol: no status line, the greeting of another protocol, and a
  // status line whose code is not a number.
  for (std::string garbage :
       {"garbage\r\n\r\n", "SSH-2.0-OpenSSH_9.2\r\n", "HTTP/1.1 abc x\r\n\r\n"}) {
    RelayStub stub([&](const StubRequest&) { return garbage; });
    try {
      run(RelayClient{stub.baseUrl(), ""}.request("GET", "health"));
      ADD_FAILURE() << garbage;
    } catch (const TransferError& error) {
      EXPECT_EQ(error.message(), RelayText::invalidReply) << garbage;
    }
  }
}

TEST_F(RelayClientReplies, ATimeOutIsANetworkFailureTheRoutingRecognises) {
  // The stub must hold the connection open without answering. A closed one would be reported as a
  // lost connection, -1005, not as a time-out.
  RelayStub silent([](const StubRequest&) { return std::string(); });
  // Set up before the request starts and kept until the test ends, so the 500 ms limit covers the
  // whole call.
  test::ShortTimeout shortened(std::chrono::milliseconds(500));
  auto started = std::chrono::steady_clock::now();
  try {
    run(RelayClient{silent.baseUrl(), ""}.request("GET", "health"));
    ADD_FAILURE() << "no time-out";
  } catch (const NetworkError& error) {
    // This code is among those for which canTryNext lets the caller go on to another relay.
    EXPECT_EQ(error.code, -1001);
  }
  // Ten times the limit, which leaves room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

TEST_F(RelayClientReplies, BadInputNeverLeavesTheComputer) {
  // Would answer every request with success, so each error below has to come from the client's own
  // checks.
  RelayStub stub([](const StubRequest&) { return RelayStub::reply(200, ok); });
  const std::string room = Uuid::random().lower();
  // A token that would break the header line.
  EXPECT_THROW(run(RelayClient{stub.baseUrl(), "a\r\nX-Evil: 1"}.request("GET", "health")),
               TransferError);
  EXPECT_THROW(run(RelayClient{stub.baseUrl(), "two words"}.request(
                   "GET", "v2/rooms/" + room + "/capability")),
               TransferError);
  // Base URLs the relay rule refuses.
  for (std::string base : std::vector<std::string>{"http://relay.example", "ftp://127.0.0.1",
                                                   stub.baseUrl() + "/x", std::string("")}) {
    // In turn: plain http to another host, a scheme other than http, a base that carries a path,
    // and an empty base.
    EXPECT_THROW(run(RelayClient{base, ""}.request("GET", "health")), TransferError) << base;
  }
  // Ids that are not UUIDs never become path pieces.
  EXPECT_THROW(run(RelayCalls::fetchCapability(RelayClient{stub.baseUrl(), "t"}, "../../health")),
               TransferError);
  // The errors alone would not show that nothing was sent, as they could also follow a reply. The
  // empty list settles it for all calls above.
  EXPECT_TRUE(stub.requests().empty());
}

TEST_F(RelayClientReplies, RoomsAndTokensFromTheRelayAreChecked) {
  // The stub's lambda holds this by reference, so each assignment below decides what the next call
  // receives.
  std::string reply;
  RelayStub stub([&](const StubRequest&) { return RelayStub::reply(200, reply); });
  RelayClient relay{stub.baseUrl(), "enrol"};
  reply = R"({"room":"../../etc","hostToken":"h","invitation":"i","expires":1})";
  EXPECT_THROW(run(RelayCalls::createRoom(relay)), JsonError);
  // In the raw string \r\n stays as JSON escapes. The reply is valid JSON, and the line break
  // appears only once the token is decoded, so the check has to look at the decoded value.
  reply = R"({"room":")" + Uuid::random().lower() +
          R"(","hostToken":"h\r\nX: y","invitation":"i","expires":1})";
  EXPECT_THROW(run(RelayCalls::createRoom(relay)), JsonError);
  reply = R"({"peerToken":""})";
  EXPECT_THROW(run(RelayCalls::claimRoom(RelayClient{stub.baseUrl(), ""}, Uuid::random().lower(),
                                         ClaimRequest{"i"})),
               JsonError);
  // A 200 reply that is not the record fails the call with the decoding error.
  reply = "not json";
  EXPECT_THROW(run(RelayCalls::enrollDevice(relay)), JsonError);
  // Valid JSON this time, but without the members the record needs; it ends in the same error type
  // as text that is not JSON.
  reply = "{}";
  EXPECT_THROW(run(RelayCalls::enrollDevice(relay)), JsonError);
  // Withdrawing a room takes JSON null as well.
  reply = "null";
  EXPECT_NO_THROW(run(RelayCalls::withdrawRoom(relay, Uuid::random().lower())));
  // The same null reply fails here, because deleteRoom insists on a record. Each call uses a new
  // room id, so neither profits from a bind made by the other.
  EXPECT_THROW(run(RelayCalls::deleteRoom(relay, Uuid::random().lower())), JsonError);
}

}  // namespace
}  // namespace kv
