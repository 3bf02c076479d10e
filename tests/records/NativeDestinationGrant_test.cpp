/*
 * Tests a signed grant over a destination lease: which bytes are signed, that the signature covers
 * them, in what order verification refuses, and how strictly the JSON form is read. The signed
 * bytes are held against a hand-written fixture and the signatures against the openssl tool, in
 * both directions, so an error shared by signing and verifying here would still show. Refusals
 * come as two error types, one for the lease and one for the grant, and the tests state which is
 * expected.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include "NativeDestinationSamples.h"
#include "base/Base64.h"
#include "records/NativeDestinationGrant.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using LeaseFailure = NativeDestinationLease::Failure;
using GrantFailure = NativeDestinationGrant::Failure;

// The lease's error reports binding, expiry and a bad payload; the grant's error reports the
// signature and the grant's own members. Choosing a probe thus states which layer must refuse.
const auto leaseFailureOf = samples::failureOf<NativeDestinationLease::Error>;
const auto grantFailureOf = samples::failureOf<NativeDestinationGrant::Error>;

// Reads the hand-written layout: "text" lines are literal ASCII, "hex" lines raw bytes.
Bytes readLayoutFixture(const std::string& path) {
  std::ifstream in(path);
  // EXPECT rather than ASSERT, since a function that returns a value cannot use ASSERT. A missing
  // file therefore yields no bytes, and the caller's size check stops the test.
  EXPECT_TRUE(in) << path;
  Bytes out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("text ")) {
      auto text = line.substr(5);
      out.insert(out.end(), text.begin(), text.end());
    } else if (line.starts_with("hex ")) {
      auto bytes = hexDecode(line.substr(4));
      EXPECT_TRUE(bytes) << line;
      if (bytes) out.insert(out.end(), bytes->begin(), bytes->end());
    } else {
      // A line with a misspelt prefix fails here instead of silently leaving its bytes out of the
      // expected layout.
      EXPECT_TRUE(line.empty() || line.starts_with("#")) << line;
    }
  }
  return out;
}

// The openssl command-line tool as an independent Ed25519 implementation.
class OpenSsl {
 public:
  OpenSsl() {
    // mkdtemp writes the final name over the X's, so this has to be a writable array and is read
    // again after the call. Each instance gets its own directory, and so its own key, message and
    // signature files.
    char pattern[] = "/tmp/kv-native-grant-XXXXXX";
    EXPECT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  ~OpenSsl() { fs::remove_all(dir_); }

  // Raw keys wrapped in their fixed DER prefixes (SubjectPublicKeyInfo, PKCS#8).
  void writePublicKey(ByteView raw) {
    // The lengths inside this prefix and the private one below are fixed for a raw key of 32
    // bytes; a key of another size would give a file that does not parse.
    auto der = *hexDecode("302a300506032b6570032100");
    der.insert(der.end(), raw.begin(), raw.end());
    write("public.der", der);
  }
  void writePrivateKey(ByteView raw) {
    auto der = *hexDecode("302e020100300506032b657004220420");
    der.insert(der.end(), raw.begin(), raw.end());
    write("private.der", der);
  }
  // Needs writePublicKey first. A false result means any nonzero exit, including a missing tool or
  // an unreadable key, so a test that expects false should first see true with the same key, as
  // the signature test does.
  bool verify(ByteView message, ByteView signature) {
    write("message", message);
    write("signature", signature);
    // Ed25519 signs the message itself and not a digest made beforehand, hence -rawin.
    return run("openssl pkeyutl -verify -pubin -keyform DER -inkey " + path("public.der") +
               " -rawin -in " + path("message") + " -sigfile " + path("signature")) == 0;
  }
  // Needs writePrivateKey first.
  Bytes sign(ByteView message) {
    write("message", message);
    EXPECT_EQ(run("openssl pkeyutl -sign -keyform DER -inkey " + path("private.der") +
                  " -rawin -in " + path("message") + " -out " + path("signature")),
              0);
    std::ifstream in(path("signature"), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }

 private:
  std::string path(const char* name) const { return (dir_ / name).string(); }
  void write(const char* name, ByteView bytes) {
    // The same file names serve call after call, so the old content must go: otherwise a shorter
    // message would keep the tail of a longer one.
    std::ofstream out(path(name), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
  static int run(const std::string& command) {
    int status = std::system((command + " >/dev/null 2>&1").c_str());
    // system() returns a wait status, not the exit code. A command ended by a signal becomes -1,
    // which no caller takes for success.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  fs::path dir_;
};

TEST(NativeDestinationGrant, SigningBytesMatchTheHandWrittenLayout) {
  auto expected = readLayoutFixture(std::string(KV_SOURCE_DIR) +
                                    "/tests/records/data/native_signing_bytes.txt");
  // The origin is the part whose length varies between valid leases; the other 343 bytes include
  // the route and the transport at their fixed lengths. Asserting the size first keeps a broken
  // fixture from showing up as a wrong layout.
  ASSERT_EQ(expected.size(), 343u + samples::origin.size());
  EXPECT_EQ(NativeDestinationGrant::signingBytes(samples::lease(), samples::room), expected);
}

TEST(NativeDestinationGrant, SigningBytesLengthFollowsTheOrigin) {
  for (std::string origin : {"ipps://a.b:1", "ipps://print.example.org:8631",
                             "ipps://very-long-host-name.printers.example.com:65535"}) {
    auto lease = samples::lease();
    lease.origin = origin;
    lease.validateShape();
    EXPECT_EQ(NativeDestinationGrant::signingBytes(lease, samples::room).size(),
              343u + origin.size());
  }
}

TEST(NativeDestinationGrant, SigningBytesNeedTheLeasesRoom) {
  const auto lease = samples::lease();
  EXPECT_EQ(
      leaseFailureOf([&] { NativeDestinationGrant::signingBytes(lease, samples::otherRoom); }),
      LeaseFailure::binding);
  EXPECT_EQ(leaseFailureOf([&] {
              NativeDestinationGrant::signingBytes(lease, "3F2504E0-4F89-41D3-9A0C-0305E82C3301");
            }),
            LeaseFailure::binding);
  // The room must match the peer as well as the share: here the share still fits and the peer
  // alone is off.
  auto otherPeer = lease;
  otherPeer.peerID = samples::otherRoom;
  EXPECT_EQ(leaseFailureOf([&] { NativeDestinationGrant::signingBytes(otherPeer, samples::room); }),
            LeaseFailure::binding);
  // Nothing but the binding is checked: a lease of a wrong shape still has bytes.
  auto odd = lease;
  odd.transport = "other";
  odd.capabilityRevision = 0;
  // "other" has 5 bytes where "recipient-owned-tls" has 19, which makes the 14 bytes less.
  EXPECT_EQ(NativeDestinationGrant::signingBytes(odd, samples::room).size(),
            343u + samples::origin.size() - 14);
}

TEST(NativeDestinationGrant, SignatureVerifiesWithOpenSslAndFailsAfterAnyChange) {
  OpenSsl openssl;
  openssl.writePublicKey(samples::publicKey());
  const auto lease = samples::lease();
  const auto grant = NativeDestinationGrant::sign(lease, samples::room, samples::privateKey());
  ASSERT_EQ(grant.signature.size(), 64u);
  EXPECT_EQ(grant.payload, lease);
  EXPECT_TRUE(
      openssl.verify(NativeDestinationGrant::signingBytes(lease, samples::room), grant.signature));
  EXPECT_NO_THROW(grant.verifySignature(samples::publicKey(), samples::room));

  // One signed field changes per row. Several results, such as version 2 or readOnly false, are no
  // valid shape, yet the signature failure is expected, because verifySignature leaves the shape
  // alone. The changed transport keeps its length, so the content itself must be covered.
  const std::pair<const char*, std::function<void(NativeDestinationLease&)>> changes[] = {
      {"version", [](auto& l) { l.version = 2; }},
      {"receiverID", [](auto& l) { l.receiverID = samples::otherRoom; }},
      {"origin", [](auto& l) { l.origin = "ipps://print.example.org:8632"; }},
      {"route", [](auto& l) { l.route = samples::routeFor(samples::room, std::string(43, 'A')); }},
      {"expiresAt by one bit", [](auto& l) { l.expiresAt = std::nextafter(l.expiresAt, 0.0); }},
      {"readOnly", [](auto& l) { l.readOnly = false; }},
      {"transport", [](auto& l) { l.transport = "recipient-owned-tlz"; }},
      {"capabilityRevision", [](auto& l) { l.capabilityRevision = 8; }},
      {"revoked", [](auto& l) { l.revoked = true; }},
  };
  for (const auto& [name, change] : changes) {
    auto changed = lease;
    change(changed);
    auto bytes = NativeDestinationGrant::signingBytes(changed, samples::room);
    EXPECT_FALSE(openssl.verify(bytes, grant.signature)) << name;
    NativeDestinationGrant forged(changed, grant.signature);
    EXPECT_EQ(grantFailureOf([&] { forged.verifySignature(samples::publicKey(), samples::room); }),
              GrantFailure::signature)
        << name;
  }
  // The share and peer ids are bound to the room: changed alone they fail the
  // binding, changed together with the room the signature.
  for (auto member : {&NativeDestinationLease::shareID, &NativeDestinationLease::peerID}) {
    auto changed = lease;
    changed.*member = samples::otherRoom;
    NativeDestinationGrant forged(changed, grant.signature);
    EXPECT_EQ(leaseFailureOf([&] { forged.verifySignature(samples::publicKey(), samples::room); }),
              LeaseFailure::binding);
  }
  // With share, peer and room moved together the binding holds again, which leaves the signature
  // to catch the change.
  auto moved = samples::lease(samples::otherRoom);
  EXPECT_FALSE(openssl.verify(NativeDestinationGrant::signingBytes(moved, samples::otherRoom),
                              grant.signature));
  NativeDestinationGrant forged(moved, grant.signature);
  EXPECT_EQ(
      grantFailureOf([&] { forged.verifySignature(samples::publicKey(), samples::otherRoom); }),
      GrantFailure::signature);
}

TEST(NativeDestinationGrant, OpenSslSignatureVerifiesWithOurs) {
  OpenSsl openssl;
  openssl.writePrivateKey(samples::privateKey(7));
  const auto lease = samples::lease();
  auto signature = openssl.sign(NativeDestinationGrant::signingBytes(lease, samples::room));
  ASSERT_EQ(signature.size(), 64u);
  NativeDestinationGrant grant(lease, signature);
  EXPECT_NO_THROW(grant.verifySignature(samples::publicKey(7), samples::room));
  // Ed25519 signatures are deterministic, so the same key and bytes must give the identical
  // signature in both implementations.
  EXPECT_EQ(grant, NativeDestinationGrant::sign(lease, samples::room, samples::privateKey(7)));
}

TEST(NativeDestinationGrant, KeysAndSignatureLengths) {
  const auto lease = samples::lease();
  for (std::size_t size : {0u, 63u, 65u, 128u}) {
    // The constructor itself refuses a signature that is not 64 bytes long, so verification never
    // meets one.
    EXPECT_EQ(grantFailureOf([&] { NativeDestinationGrant(lease, Bytes(size, 1)); }),
              GrantFailure::schema)
        << size;
  }
  const auto grant = NativeDestinationGrant::sign(lease, samples::room, samples::privateKey());
  auto key = samples::publicKey();
  // A key one byte short, one byte long, empty, all zero or simply another one: each must end as a
  // signature failure, so that callers of verifySignature need not handle a separate error for
  // malformed keys. Signing differs, as a 31-byte private key there throws CryptoError.
  for (auto badKey : {Bytes(key.begin(), key.end() - 1),
                      [&] {
                        auto longer = key;
                        longer.push_back(0);
                        return longer;
                      }(),
                      Bytes(), Bytes(32, 0), samples::publicKey(0x43)}) {
    EXPECT_EQ(grantFailureOf([&] { grant.verifySignature(badKey, samples::room); }),
              GrantFailure::signature)
        << badKey.size();
  }
  EXPECT_THROW(NativeDestinationGrant::sign(lease, samples::room, Bytes(31, 1)), CryptoError);
  EXPECT_EQ(leaseFailureOf([&] {
              NativeDestinationGrant::sign(lease, samples::otherRoom, samples::privateKey());
            }),
            LeaseFailure::binding);
}

TEST(NativeDestinationGrant, VerifyChecksTheLeaseThenTheSignature) {
  const double p = samples::publishedAt;
  const auto grant =
      NativeDestinationGrant::sign(samples::lease(), samples::room, samples::privateKey());
  const auto key = samples::publicKey();
  EXPECT_NO_THROW(grant.verify(key, samples::room, 7, p, p + 1));
  // The end is exclusive: at the very moment of expiresAt the lease no longer holds.
  EXPECT_EQ(leaseFailureOf([&] { grant.verify(key, samples::room, 7, p, samples::expiresAt); }),
            LeaseFailure::expiry);
  EXPECT_EQ(leaseFailureOf([&] { grant.verify(key, samples::room, 6, p, p + 1); }),
            LeaseFailure::binding);
  // The lease is checked before the signature.
  EXPECT_EQ(leaseFailureOf([&] {
              // Both the key and the time are wrong here, so the expiry failure shows which check
              // ran first.
              grant.verify(samples::publicKey(9), samples::room, 7, p, samples::expiresAt);
            }),
            LeaseFailure::expiry);
  EXPECT_EQ(
      grantFailureOf([&] { grant.verify(samples::publicKey(9), samples::room, 7, p, p + 1); }),
      GrantFailure::signature);
}

TEST(NativeDestinationGrant, JsonRoundTripKeepsTheSignatureValid) {
  // The signature covers the exact bits of expiresAt. Doubles of this size lie about 0.00000024
  // apart, so JSON text cut to six decimals could come back as a neighbour and spoil the
  // signature.
  for (double expires : {samples::expiresAt, 1767225600.1, std::nextafter(1767225600.3, 0.0)}) {
    const auto grant = NativeDestinationGrant::sign(
        samples::lease(samples::room, 7, false, expires), samples::room, samples::privateKey());
    auto text = dumpJson(grant.toJson());
    auto back = NativeDestinationGrant::fromJson(parseJson(text));
    EXPECT_EQ(back, grant);
    EXPECT_NO_THROW(back.verifySignature(samples::publicKey(), samples::room));
  }
}

TEST(NativeDestinationGrant, JsonReadingIsStrict) {
  const auto good =
      NativeDestinationGrant::sign(samples::lease(), samples::room, samples::privateKey()).toJson();
  auto withoutSignature = good;
  withoutSignature.erase("signature");
  auto withoutPayload = good;
  withoutPayload.erase("payload");
  auto extra = good;
  extra["keyID"] = "x";
  auto shortSignature = good;
  // Valid base64 of the wrong length, so it decodes and then fails as a schema error; text that is
  // not base64 at all ends in JsonError further down.
  shortSignature["signature"] = base64Encode(Bytes(63, 1));
  auto longSignature = good;
  longSignature["signature"] = base64Encode(Bytes(65, 1));
  for (const auto* json :
       {&withoutSignature, &withoutPayload, &extra, &shortSignature, &longSignature}) {
    EXPECT_EQ(grantFailureOf([&] { NativeDestinationGrant::fromJson(*json); }),
              GrantFailure::schema);
  }
  // Faults within the payload surface as the lease's own error, even though the grant is what is
  // being read. The last one has the right type but a value the shape forbids.
  auto leaseExtra = good;
  leaseExtra["payload"]["signedBy"] = "x";
  auto leaseMissing = good;
  leaseMissing["payload"].erase("revoked");
  auto leaseShape = good;
  leaseShape["payload"]["readOnly"] = false;
  for (const auto* json : {&leaseExtra, &leaseMissing, &leaseShape}) {
    EXPECT_EQ(leaseFailureOf([&] { NativeDestinationGrant::fromJson(*json); }),
              LeaseFailure::schema);
  }
  auto badBase64 = good;
  badBase64["signature"] = "not base64!";
  auto payloadNull = good;
  payloadNull["payload"] = nullptr;
  auto signatureNumber = good;
  signatureNumber["signature"] = 64;
  // Values that cannot be converted at all end in JsonError, before either schema check has
  // something to judge.
  for (const auto* json : {&badBase64, &payloadNull, &signatureNumber}) {
    EXPECT_THROW(NativeDestinationGrant::fromJson(*json), JsonError);
  }
  // Reading checks the shape only: a grant for any room, expired or not, reads.
  auto expired = NativeDestinationGrant::sign(samples::lease(samples::otherRoom, 1, false, 1),
                                              samples::otherRoom, samples::privateKey());
  EXPECT_EQ(NativeDestinationGrant::fromJson(parseJson(dumpJson(expired.toJson()))), expired);
}

}  // namespace
}  // namespace kv
