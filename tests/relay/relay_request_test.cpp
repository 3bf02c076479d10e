// Reading request heads and checking signed requests, without a server.
#include <gtest/gtest.h>

#include "RelayTestDevice.h"
#include "relay/HttpRequestParser.h"
#include "relay/RequestVerifier.h"

namespace kv::relay {
namespace {

// rawPath keeps the escape as sent while path holds the decoded form, so a%2Fb and a/b differ only
// in rawPath. The query is cut from both.
TEST(HttpRequestParser, ReadsTheHeadAndDecodesThePath) {
  // The head is handed over without its closing blank line, and the last header line has no CRLF
  // of its own.
  auto parsed = HttpRequestParser::parse(
      "PUT /v2/rooms/a%2Fb/x?q=1 HTTP/1.1\r\nContent-Length: 12\r\nX-KV-Nonce:  n \r\n"
      "Accept: a\r\nAccept: b");
  ASSERT_TRUE(std::holds_alternative<HttpHead>(parsed));
  const auto& head = std::get<HttpHead>(parsed);
  EXPECT_EQ(head.request.method, "PUT");
  EXPECT_EQ(head.request.rawPath, "/v2/rooms/a%2Fb/x");
  EXPECT_EQ(head.request.path, "/v2/rooms/a/b/x");
  EXPECT_EQ(head.contentLength, 12u);
  EXPECT_EQ(*head.request.header("x-kv-nonce"), "n");
  // Repeated Accept lines are joined in order with a comma and a space. Not every header may
  // repeat: the next test expects 400 for a second X-KV-Time or Authorization.
  EXPECT_EQ(*head.request.header("accept"), "a, b");
  EXPECT_TRUE(head.request.keepAlive);

  // With no Connection header the version decides: 1.1 above keeps the connection open, 1.0 closes
  // it.
  auto closing = HttpRequestParser::parse("GET / HTTP/1.0");
  ASSERT_TRUE(std::holds_alternative<HttpHead>(closing));
  EXPECT_FALSE(std::get<HttpHead>(closing).request.keepAlive);
}

TEST(HttpRequestParser, RefusesAmbiguousHeads) {
  struct Case {
    const char* head;
    int status;
  };
  // The two bad lengths differ on purpose: 1x is not a number and gives 400, while the 23-digit
  // value is well formed but far beyond 64 bits and gives 413.
  for (const auto& each : std::vector<Case>{
           {"GET /x HTTP/1.1\r\nX-KV-Time: 1\r\nX-KV-Time: 2", 400},
           {"GET /x HTTP/1.1\r\nAuthorization: a\r\nauthorization: b", 400},
           {"GET /x HTTP/1.1\r\nContent-Length: 1x", 400},
           {"GET /x HTTP/1.1\r\nContent-Length: 99999999999999999999999", 413},
           {"GET /x HTTP/1.1\r\nTransfer-Encoding: chunked", 411},
           {"GET /x HTTP/1.1\r\nExpect: something", 417},
           {"GET /x%4 HTTP/1.1", 400},
           {"GET /x\x01 HTTP/1.1", 400},
           {"GET /x HTTP/1.1\r\nName: bad\x01value", 400},
           {"GET  HTTP/1.1", 400},
       }) {
    auto parsed = HttpRequestParser::parse(each.head);
    // ASSERT leaves the whole test, so the cases after a failing one do not run; without it
    // std::get would throw on the wrong alternative.
    ASSERT_TRUE(std::holds_alternative<HttpHeadError>(parsed)) << each.head;
    EXPECT_EQ(std::get<HttpHeadError>(parsed).status, each.status) << each.head;
  }
}

TEST(RequestVerifier, CanonicalTextHasSevenLines) {
  // Six line feeds separate the seven lines and none follows the last, so a signer that adds a
  // trailing newline produces different text.
  std::string text = RequestVerifier::canonicalText("GET", "/v2/x", "17", "n", "b", "t");
  EXPECT_EQ(text, "Kestrovane/v2\nGET\n/v2/x\n17\nn\nb\nt");
}

TEST(RequestVerifier, TimeTextIsStrict) {
  std::int64_t value = 0;
  EXPECT_TRUE(RequestVerifier::parseTime("1700000000", value));
  EXPECT_EQ(value, 1700000000);
  EXPECT_TRUE(RequestVerifier::parseTime("-5", value));
  EXPECT_TRUE(RequestVerifier::parseTime("0", value));
  // Each value has one spelling, hence no -0, 01 or +1. The last entry would fit in 64 bits, so it
  // is refused by a tighter bound than overflow.
  for (const char* bad : {"", "-", "-0", "01", "1.5", " 1", "1e9", "+1", "1234567890123456789"})
    EXPECT_FALSE(RequestVerifier::parseTime(bad, value)) << bad;
}

TEST(RequestVerifier, NonceMemoryIsBoundedAndForgetsAfterTheWindow) {
  test::RelayTestDevice device;
  // A window of 10 seconds and room for two nonces: a and b fill it, and c is the one too many.
  RequestVerifier verifier(10, 2);
  auto request = [&](std::int64_t time, const std::string& nonce) {
    HttpRequest r;
    r.method = "POST";
    r.path = "/v2/devices/enroll";
    r.body = "{}";
    // The signed fields are taken from r itself, so what is signed matches what is sent.
    for (auto& [name, value] : device.headers({"POST", r.path, r.body, "tok", time, nonce})) {
      std::string lower = name;
      // The map is filled without the parser, so names are lowered here. The cast matters because
      // std::tolower is undefined for negative char values.
      for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      r.headers[lower] = value;
    }
    return r;
  };
  const std::int64_t now = 1700000000;
  std::string a = test::randomNonce(), b = test::randomNonce(), c = test::randomNonce();
  EXPECT_TRUE(std::holds_alternative<VerifiedDevice>(verifier.verify(request(now, a), now)));
  auto replay = verifier.verify(request(now, a), now);
  ASSERT_TRUE(std::holds_alternative<HttpResponse>(replay));
  EXPECT_EQ(std::get<HttpResponse>(replay).status, 401);
  EXPECT_TRUE(std::holds_alternative<VerifiedDevice>(verifier.verify(request(now, b), now)));
  // Full: refused with 503 rather than forgetting a nonce that is still valid.
  auto full = verifier.verify(request(now, c), now);
  ASSERT_TRUE(std::holds_alternative<HttpResponse>(full));
  EXPECT_EQ(std::get<HttpResponse>(full).status, 503);
  // Once the window has passed, the memory is freed; the old request fails the time check.
  auto later = now + 12;
  // At now + 12 the entries for a and b are past the 10 seconds, which makes room for c.
  EXPECT_TRUE(std::holds_alternative<VerifiedDevice>(verifier.verify(request(later, c), later)));
  auto old = verifier.verify(request(now, a), later);
  ASSERT_TRUE(std::holds_alternative<HttpResponse>(old));
  EXPECT_EQ(std::get<HttpResponse>(old).status, 401);
  // The verified token is the bearer token.
  auto ok = verifier.verify(request(later, test::randomNonce()), later);
  // c holds one of the two places, so this request gets in only if the refused old one has not
  // taken the other.
  ASSERT_TRUE(std::holds_alternative<VerifiedDevice>(ok));
  EXPECT_EQ(std::get<VerifiedDevice>(ok).token, "tok");
}

}  // namespace
}  // namespace kv::relay
