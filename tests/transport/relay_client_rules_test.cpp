// The relay client's pure rules: the signed headers (known answer, checked by
// the openssl command line), the path rules, the refusal detail, the fall-over
// rule and the relay records.
#include <gtest/gtest.h>

#include <fstream>

#include "base/Base64.h"
#include "base/ChildProcess.h"
#include "base/Crypto.h"
#include "fixtures/TempFolder.h"
#include "transport/NetworkError.h"
#include "transport/RelayClient.h"
#include "transport/RelayFailure.h"
#include "transport/RelayRecords.h"
#include "transport/RelayRouting.h"
#include "transport/RelaySession.h"
#include "transport/SignedRequest.h"

namespace kv {
namespace {

// RFC 8032, section 7.1, test 1.
const char* rfcSeed = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
// The public half of the seed above in hex. Its base64 form is the value expected in
// X-KV-Public-Key.
const char* rfcPublic = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
// SHA-256 of empty input, which stands for both an empty body and an empty token in the signed
// text.
const char* emptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Path and nonce are fixed because the expected signature depends on every byte of them; changing
// either means computing it anew.
const std::string kPath = "/v2/rooms/6f1c2a8e-0000-4000-8000-000000000001/bind";
const std::string kNonce = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Looks through the list in order and compares names with exact case. A missing header is recorded
// as a failure and gives an empty string, so the test goes on and reports its other mismatches
// too.
std::string header(const SignedDeviceRequest::Headers& headers, const std::string& name) {
  for (const auto& [key, value] : headers)
    if (key == name) return value;
  ADD_FAILURE() << "missing " << name;
  return {};
}

// Binary mode keeps the bytes unchanged on every platform. The stream closes on return, so the
// file is complete before openssl opens it.
void writeFile(const std::filesystem::path& path, ByteView bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

TEST(SignedDeviceRequest, KnownAnswerVerifiedByOpenssl) {
  Bytes seed = *hexDecode(rfcSeed);
  auto headers = SignedDeviceRequest::headers("POST", kPath, asBytes("{}"), "tok-123", seed,
                                              1700000000.9, kNonce);
  // Public key, time, nonce, body hash and signature. The bearer token is not in this list.
  ASSERT_EQ(headers.size(), 5u);
  EXPECT_EQ(header(headers, "X-KV-Public-Key"), "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=");
  EXPECT_EQ(header(headers, "X-KV-Time"), "1700000000");  // truncated, not rounded
  EXPECT_EQ(header(headers, "X-KV-Nonce"), kNonce);
  EXPECT_EQ(header(headers, "X-KV-Body-Hash"),
            "44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a");
  // Computed once with "openssl pkeyutl -sign -rawin" over the same seven lines.
  EXPECT_EQ(header(headers, "X-KV-Signature"),
            "G4lKHONP9N89zDnkxadSG9Ld0DUErQRejtbkFaRXluGiWrhRzyYnCtLY++5fUCabyhqqrnpSoYrJXPYaZK"
            "UkBw==");

  // Takes the same arguments as headers() apart from the seed, and has to produce exactly the text
  // that was signed there.
  std::string text = SignedDeviceRequest::signedText("POST", kPath, asBytes("{}"), "tok-123",
                                                     1700000000.9, kNonce);
  // The fourth line is the truncated time, the sixth the digest of the body "{}", and the last the
  // digest of "tok-123". The token itself never appears in the text.
  EXPECT_EQ(text, "Kestrovane/v2\nPOST\n" + kPath + "\n1700000000\n" + kNonce +
                      "\n44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a\n"
                      "c8963414bf6c4c869eeac5f8a057c3dc574d422f1b108397b66f67bab3d2f981");
  // Seven lines joined by six line breaks, with none at the end. A trailing one would change every
  // signature.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 6);

  // An independent check: openssl verifies the signature over the text.
  test::TempFolder folder("kv-sign");
  // The 12 bytes in front are the fixed DER header of an Ed25519 public key. With the 32 key bytes
  // the file has 44; its second byte, 2a, is the 42 that follow it.
  Bytes publicDer = *hexDecode(std::string("302a300506032b6570032100") + rfcPublic);
  writeFile(folder / "pub.der", publicDer);
  writeFile(folder / "msg", asBytes(text));
  // openssl expects the 64 raw signature bytes, not their base64 text.
  writeFile(folder / "sig", *base64Decode(header(headers, "X-KV-Signature")));
  ChildProcessOptions options;
  // With -rawin openssl takes the message itself. Ed25519 signs the whole message, so no digest
  // may be made beforehand.
  options.argv = {"/usr/bin/openssl",
                  "pkeyutl",
                  "-verify",
                  "-pubin",
                  "-keyform",
                  "DER",
                  "-inkey",
                  (folder / "pub.der").string(),
                  "-rawin",
                  "-in",
                  (folder / "msg").string(),
                  "-sigfile",
                  (folder / "sig").string()};
  auto result = ChildProcess::run(options);
  EXPECT_TRUE(result.succeeded()) << result.output;
  // Checked besides the exit status, so that a run that ended well without verifying anything
  // would not pass.
  EXPECT_NE(result.output.find("Signature Verified Successfully"), std::string::npos);
}

TEST(SignedDeviceRequest, EmptyBodyAndTokenSignTheDigestOfNothing) {
  Bytes seed = *hexDecode(rfcSeed);
  auto headers = SignedDeviceRequest::headers("DELETE", "/v2/rooms/x", {}, "", seed, 5.0, kNonce);
  EXPECT_EQ(header(headers, "X-KV-Body-Hash"), emptyDigest);
  std::string text = SignedDeviceRequest::signedText("DELETE", "/v2/rooms/x", {}, "", 5.0, kNonce);
  // The last 129 characters are two digests of 64 hex digits and the line break between them: 64 +
  // 1 + 64.
  EXPECT_EQ(text.substr(text.size() - 129), std::string(emptyDigest) + "\n" + emptyDigest);
  EXPECT_TRUE(ed25519Verify(*hexDecode(rfcPublic), asBytes(text),
                            *base64Decode(header(headers, "X-KV-Signature"))));
}

TEST(SignedDeviceRequest, TimeTextAndNonces) {
  Bytes seed = *hexDecode(rfcSeed);
  // The time is cut towards zero: -1.5 gives "-1", where rounding down would give "-2", and 0.2
  // gives a plain "0".
  struct Case {
    double now;
    const char* text;
  } cases[] = {
      {1700000000.0, "1700000000"}, {1700000000.999, "1700000000"}, {0.2, "0"}, {-1.5, "-1"}};
  for (const auto& c : cases) {
    auto headers = SignedDeviceRequest::headers("GET", "/v2/x", {}, "t", seed, c.now, kNonce);
    EXPECT_EQ(header(headers, "X-KV-Time"), c.text) << c.now;
  }
  // Same second, other nonce: another signed text and signature.
  auto a = SignedDeviceRequest::headers("GET", "/v2/x", {}, "t", seed, 10.1, kNonce);
  // 10.1 and 10.7 both become "10", so the nonce is the only thing that differs between the two
  // signed texts.
  auto b = SignedDeviceRequest::headers("GET", "/v2/x", {}, "t", seed, 10.7,
                                        "1c0a6e3e-7b0e-4f7e-9b1e-3f1d2c3b4a59");
  EXPECT_EQ(header(a, "X-KV-Time"), header(b, "X-KV-Time"));
  EXPECT_NE(header(a, "X-KV-Signature"), header(b, "X-KV-Signature"));
}

TEST(SignedDeviceRequest, KeysOfWrongLengthFail) {
  // Only 32 bytes make a seed. One byte less or more fails, and so does 64, the length of a seed
  // joined with its public key.
  for (std::size_t size : {0u, 31u, 33u, 64u}) {
    // The parentheses matter: this is size bytes of value 7, while braces would make a list of two
    // bytes.
    Bytes key(size, 7);
    EXPECT_THROW(SignedDeviceRequest::headers("GET", "/v2/x", {}, "", key, 1, kNonce), CryptoError)
        << size;
  }
}

TEST(RelayClientPaths, VersionRewriteAndBindingRule) {
  // Only a leading "v1/" is replaced. A later "v1" in the path stays, and "xv1/" does not count as
  // a match.
  EXPECT_EQ(RelayClient::currentPath("v1/rooms"), "v2/rooms");
  EXPECT_EQ(RelayClient::currentPath("v1/rooms/a/v1/b"), "v2/rooms/a/v1/b");
  EXPECT_EQ(RelayClient::currentPath("health"), "health");
  EXPECT_EQ(RelayClient::currentPath("xv1/rooms"), "xv1/rooms");

  // In upper case on purpose: the rule accepts it as a UUID and has to return it as written, not
  // in lower case.
  const std::string room = "6F1C2A8E-0000-4000-8000-000000000001";
  // A path needs a bind when it starts with v2 and rooms, goes on with a UUID, and does not end in
  // claim or bind. Were bind itself included, each bind would call for another one first. Since
  // only v2 matches, currentPath has to run before roomToBind.
  struct Case {
    std::string path;
    bool binds;
  } cases[] = {
      {"v2/rooms/" + room + "/capability", true},
      {"v2/rooms/" + room, true},  // deletion
      {"v2/rooms/" + room + "/jobs/x/chunks/3", true},
      {"v2/rooms//" + room + "/jobs", true},  // empty parts are skipped
      {"v2/rooms/" + room + "/claim", false},
      {"v2/rooms/" + room + "/bind", false},
      {"v2/rooms", false},
      {"v2/rooms/not-a-uuid/capability", false},
      {"v2/devices/enroll", false},
      {"v1/rooms/" + room + "/capability", false},  // only after the rewrite
      {"health", false},
  };
  for (const auto& c : cases) {
    auto bound = RelayClient::roomToBind(c.path);
    EXPECT_EQ(bound.has_value(), c.binds) << c.path;
    // The check above does not stop the test, so the value is read only if there is one.
    if (bound) {
      EXPECT_EQ(*bound, room);
    }
  }
}

TEST(RelayClientPaths, SendableTokens) {
  EXPECT_TRUE(RelayClient::isSendableToken(""));
  EXPECT_TRUE(RelayClient::isSendableToken("abc-DEF_123.~+/="));
  // Blanks, line breaks, tabs, bytes outside ASCII and the DEL character are refused; any of them
  // could split or garble the header line that carries the token.
  for (std::string bad : {"a b", "a\r\nX-Evil: 1", "tab\there", "ümlaut", "\x7f"}) {
    EXPECT_FALSE(RelayClient::isSendableToken(bad)) << bad;
  }
  // The length is given explicitly. Built from the literal alone, the string would end at the zero
  // byte and become "a", which may be sent.
  EXPECT_FALSE(RelayClient::isSendableToken(std::string("a\0b", 3)));
}

TEST(RelayFailure, DetailRule) {
  // The detail is used only if the body is a JSON object whose values are all strings and which
  // has an "error" member. An empty "error" is kept as it is; the general text replaces only what
  // cannot be read.
  struct Case {
    std::string body;
    std::string detail;
  } cases[] = {
      {R"({"error":"Raum nicht gefunden."})", "Raum nicht gefunden."},
      {R"({"error":"x","hint":"y"})", "x"},
      {R"({"error":""})", ""},
      {R"({"error":"x","count":1})", "Anfrage fehlgeschlagen"},
      {R"({"error":null})", "Anfrage fehlgeschlagen"},
      {R"({"message":"x"})", "Anfrage fehlgeschlagen"},
      {R"({})", "Anfrage fehlgeschlagen"},
      {R"(["error"])", "Anfrage fehlgeschlagen"},
      {R"("error")", "Anfrage fehlgeschlagen"},
      {"", "Anfrage fehlgeschlagen"},
      {"<html>502</html>", "Anfrage fehlgeschlagen"},
  };
  for (const auto& c : cases) {
    // A body that is not JSON does not throw here. The status has to survive whatever the relay
    // sent along.
    auto failure = RelayFailure::fromReply(404, asBytes(c.body));
    EXPECT_EQ(failure.status, 404);
    EXPECT_EQ(failure.detail, c.detail) << c.body;
  }
  EXPECT_EQ(RelayFailure::fromReply(404, asBytes(R"({"error":"Weg."})")).errorDescription(),
            "Kestrovane: Weg. (404)");
  // what() gives the same wording as errorDescription(), so logs that only know std::exception
  // still show detail and status.
  EXPECT_STREQ(RelayFailure(503, "Anfrage fehlgeschlagen").what(),
               "Kestrovane: Anfrage fehlgeschlagen (503)");
}

TEST(RelayRouting, CanTryNext) {
  using RelayRouting::canTryNext;
  // With a status, 500 to 599 allow the next relay; 499 and 600 mark both edges.
  EXPECT_TRUE(canTryNext(500, std::nullopt));
  EXPECT_TRUE(canTryNext(599, std::nullopt));
  EXPECT_FALSE(canTryNext(499, std::nullopt));
  EXPECT_FALSE(canTryNext(600, std::nullopt));
  // The code -1001 on its own would allow another try, but the relay has answered, and 403 would
  // not be cured by asking elsewhere.
  EXPECT_FALSE(canTryNext(403, -1001));  // a status decides alone
  EXPECT_TRUE(canTryNext(503, -1200));
  for (int code : {-1001, -1003, -1004, -1005, -1006, -1009})
    EXPECT_TRUE(canTryNext(std::nullopt, code)) << code;
  // -1200 is what codeFor gives for TLS errors. Those end the search, as do a cancelled call, a
  // bad URL and unknown errors.
  for (int code : {-1200, -999, -1000, -1, 0}) EXPECT_FALSE(canTryNext(std::nullopt, code)) << code;
  // With neither a status nor a code there is nothing to justify another try.
  EXPECT_FALSE(canTryNext(std::nullopt, std::nullopt));

  // Taking the error by value with its exact type lets make_exception_ptr keep that type, by which
  // the other overload tells the failures apart.
  auto of = [](auto error) { return canTryNext(std::make_exception_ptr(error)); };
  EXPECT_TRUE(of(RelayFailure(502, "x")));
  EXPECT_FALSE(of(RelayFailure(302, "x")));
  EXPECT_TRUE(of(NetworkError(-1004, 7)));
  EXPECT_FALSE(of(NetworkError(-1200, 35)));
  // An exception that is neither a refusal nor a network failure stops the search, even if its
  // text matches the invalid-reply message.
  EXPECT_FALSE(of(std::runtime_error("Ungültige Antwort.")));
}

TEST(NetworkError, CurlCodes) {
  // The system error matters for curl's code 7, a failed connection: on Linux 111 means refused
  // and gives -1004, while 101 means the network is unreachable and gives -1009. Both allow the
  // next relay.
  struct Case {
    int curl;
    long os;
    int code;
  } cases[] = {{28, 0, -1001}, {6, 0, -1003},  {5, 0, -1006},  {7, 111, -1004}, {7, 101, -1009},
               {55, 0, -1005}, {56, 0, -1005}, {52, 0, -1005}, {35, 0, -1200},  {60, 0, -1200},
               {42, 0, -999},  {3, 0, -1000},  {27, 0, -1}};
  for (const auto& c : cases) EXPECT_EQ(NetworkError::codeFor(c.curl, c.os), c.code) << c.curl;
  // The first argument is the mapped code, the second curl's own; the message has to show the
  // mapped one.
  NetworkError error(-1004, 7);
  EXPECT_NE(std::string(error.what()).find("(-1004)"), std::string::npos);
}

TEST(RelaySession, ProxyIsSetExplicitly) {
  // All six variables are cleared first, so the proxy settings of the machine running the test
  // cannot change the outcome.
  test::ScopedEnvironment environment;
  for (const char* name :
       {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
    environment.set(name, std::nullopt);
  // An empty string has a meaning of its own: libcurl takes it as "no proxy", whereas an unset
  // option would make it look at the environment itself.
  EXPECT_EQ(relayProxyFor("https://relay.example"), "");
  environment.set("https_proxy", "http://proxy.example:3128");
  EXPECT_EQ(relayProxyFor("https://relay.example"), "http://proxy.example:3128");
  // This computer is never reached through a proxy.
  for (const char* local : {"http://127.0.0.1:8080", "http://localhost:1", "http://[::1]:9"})
    EXPECT_EQ(relayProxyFor(local), "") << local;
  // https_proxy has to go first, or the next check would not show that ALL_PROXY is used as the
  // fallback.
  environment.set("https_proxy", std::nullopt);
  environment.set("ALL_PROXY", "socks5h://proxy.example:1080");
  EXPECT_EQ(relayProxyFor("https://relay.example"), "socks5h://proxy.example:1080");
}

// Reads one record the way replies are read, so malformed JSON and missing or refused members both
// surface as JsonError.
template <class Record>
Record parse(const std::string& text) {
  return readJson(text, [](JsonReader& r) { return Record::read(r); });
}

TEST(RelayRecords, RepliesDecodeStrictlyWhereTheyMust) {
  EXPECT_FALSE(parse<RelayResult>(R"({"ok":false})").ok);  // still a success to the caller
  EXPECT_THROW(parse<RelayResult>(R"({})"), JsonError);
  EXPECT_THROW(parse<RelayResult>("not json"), JsonError);

  const std::string room = "6f1c2a8e-0000-4000-8000-000000000001";
  // The unknown member "x" is skipped, so a relay may add fields without breaking older clients.
  auto created = parse<RoomCreated>(R"({"room":")" + room +
                                    R"(","hostToken":"h-1","invitation":"i","expires":1.5,"x":1})");
  EXPECT_EQ(created.room, room);
  EXPECT_EQ(created.expires, 1.5);
  for (
      std::string bad : std::vector<std::string>{
          R"({"room":"../etc","hostToken":"h","invitation":"i","expires":1})",
          R"({"room":"6F1C2A8E-0000-4000-8000-000000000001","hostToken":"h","invitation":"i","expires":1})",
          R"({"room":")" + room + R"(","hostToken":"a b","invitation":"i","expires":1})",
          R"({"room":")" + room + R"(","hostToken":"","invitation":"i","expires":1})",
          R"({"room":")" + room + R"(","hostToken":"h","expires":1})"}) {
    // One flaw each: a room that is a path, a room in upper case, a host token with a blank, an
    // empty host token, and a missing invitation.
    EXPECT_THROW(parse<RoomCreated>(bad), JsonError) << bad;
  }
  EXPECT_EQ(parse<RoomClaimed>(R"({"peerToken":"p.q"})").peerToken, "p.q");
  // The doubled backslashes leave JSON escapes in the text, so the line break exists only in the
  // decoded token.
  EXPECT_THROW(parse<RoomClaimed>("{\"peerToken\":\"p\\r\\nX: y\"}"), JsonError);

  // Of the three values of "expired", only 1 counts as expired; 2 and null do not. The ciphertext
  // is optional.
  auto list = parse<RelayStatusList>(
      R"({"jobs":[{"id":"a","revision":2,"expired":1},{"id":"b","revision":1,"expired":2},)"
      R"({"id":"c","revision":0,"expired":null,"ciphertext":"z"}]})");
  ASSERT_EQ(list.jobs.size(), 3u);
  EXPECT_TRUE(list.jobs[0].hasExpired());
  EXPECT_FALSE(list.jobs[1].hasExpired());
  EXPECT_FALSE(list.jobs[2].hasExpired());
  EXPECT_EQ(list.jobs[2].ciphertext, "z");

  // A job can be fetched when ready is 1 and consumed is 0. The second fails on ready 2, the third
  // on consumed 1.
  auto jobs = parse<StreamJobList>(
      R"({"jobs":[{"id":"a","ciphertext":"m","size":1,"chunks":1,"ready":1,"consumed":0},)"
      R"({"id":"b","ciphertext":"m","size":1,"chunks":1,"ready":2,"consumed":0},)"
      R"({"id":"c","ciphertext":"m","size":1,"chunks":1,"ready":1,"consumed":1,"command":"k"}]})");
  EXPECT_TRUE(jobs.jobs[0].fetchable());
  EXPECT_FALSE(jobs.jobs[1].fetchable());
  EXPECT_FALSE(jobs.jobs[2].fetchable());
  EXPECT_EQ(jobs.jobs[2].command, "k");
  // Here chunks, ready and consumed are missing. They are required, so the whole list is refused
  // instead of the job being given default values.
  EXPECT_THROW(parse<StreamJobList>(R"({"jobs":[{"id":"a","ciphertext":"m","size":1}]})"),
               JsonError);

  // Block 1 is absent between 0 and 2: the receipt lists single block numbers and may have gaps.
  auto receipt = parse<StreamChunkReceipt>(R"({"received":[0,2],"consumed":false})");
  EXPECT_EQ(receipt.received, (std::vector<std::int64_t>{0, 2}));
  auto health = parse<HealthReply>(R"({"ok":true,"protocolVersion":2,"node":"print2"})");
  EXPECT_EQ(health.node, "print2");
  // An explicit null reads like an absent value.
  EXPECT_EQ(parse<SignalPacket>(R"({"session":null})").session, std::nullopt);
}

TEST(RelayRecords, UploadsWriteOnlyWhatTheyCarry) {
  // An empty optional leaves its key out altogether instead of writing null.
  CipherUpload capability{"c", 7, std::nullopt};
  EXPECT_EQ(dumpJson(capability.toJson()), R"({"ciphertext":"c","revision":7})");
  CipherUpload cancellation{"c", std::nullopt, std::nullopt};
  EXPECT_EQ(dumpJson(cancellation.toJson()), R"({"ciphertext":"c"})");
  EXPECT_EQ(dumpJson(ClaimRequest{"code"}.toJson()), R"({"invitation":"code"})");
  EXPECT_EQ(dumpJson(SignalPacket{}.toJson()), "{}");

  // The flags are independent of each other. received is false only while queued or awaiting the
  // document; handedOff starts with submitted and is not set for cancelled or failed. An
  // unconfirmed job sets all three: it is over, yet it was handed on.
  struct Case {
    JobPhase phase;
    bool terminal, received, handedOff;
  } cases[] = {
      {JobPhase::queued, false, false, false},           {JobPhase::atRelay, false, true, false},
      {JobPhase::sending, false, true, false},           {JobPhase::submitted, false, true, true},
      {JobPhase::printing, false, true, true},           {JobPhase::unconfirmed, true, true, true},
      {JobPhase::cancelled, true, true, false},          {JobPhase::failed, true, true, false},
      {JobPhase::awaitingDocument, false, false, false},
  };
  for (const auto& c : cases) {
    auto upload = StreamStatusUpload::forPhase("s", 3, c.phase);
    EXPECT_EQ(upload.terminal, c.terminal) << toString(c.phase);
    EXPECT_EQ(upload.received, c.received) << toString(c.phase);
    EXPECT_EQ(upload.handedOff, c.handedOff) << toString(c.phase);
  }
  // Compared as parsed values, so spacing in the expected text plays no part.
  EXPECT_EQ(StreamStatusUpload::forPhase("s", 3, JobPhase::printing).toJson(),
            parseJson(R"({"ciphertext":"s","revision":3,"terminal":false,"received":true,)"
                      R"("handedOff":true})"));
}

}  // namespace
}  // namespace kv
