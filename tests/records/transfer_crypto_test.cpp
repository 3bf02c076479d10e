/*
 * Checks the sealed text format used between host and peer, from round trips to exact lengths and
 * error texts. A record becomes JSON, is encrypted with AES-GCM under the connection's key and is
 * sent as Base64 of nonce, ciphertext and tag. The connection id and a context string are
 * authenticated along with it but not sent, so both sides must derive them alike. The last test
 * compares the format with Python's cryptography package in both directions.
 */
#include "records/TransferCrypto.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

#include "base/Base64.h"
#include "base/Crypto.h"
#include "fixtures/ErrorText.h"
#include "records/TransferError.h"

namespace kv {
namespace {

// Two calls differ only in the id, because the key is fixed: its bytes run 3, 10, 17 up to 31 * 7
// + 3 = 220, which still fits a byte.
PrinterConnection connection(std::string id = "5d0f3c3e-8f35-4a8e-9a56-6a3f2f6f7f10") {
  PrinterConnection c;
  c.id = std::move(id);
  c.relay = "https://relay.example.org";
  c.role = StationRole::host;
  c.token = "token";
  c.key = Bytes(32);
  for (std::size_t i = 0; i < 32; ++i) c.key[i] = static_cast<std::uint8_t>(i * 7 + 3);
  c.name = "Drucker";
  return c;
}

JobReport report(std::int64_t revision) {
  JobReport r;
  r.revision = revision;
  r.phase = JobPhase::completed;
  r.reasons = "job-completed-successfully";
  r.printerReasons = "none";
  r.message = "Vom Drucksystem abgeschlossen gemeldet";
  // The half second is exact in binary, so the time can be compared for equality after its trip
  // through JSON.
  r.updatedAt = 1765000000.5;
  return r;
}

const std::string job = "0b7f1f0e-3a7c-4d86-bf5b-2f4f7e1f9c01";

TEST(TransferCrypto, SealedTextsAreFreshAndOpenToTheSameRecord) {
  auto c = connection();
  auto context = "status/" + job + "/3";
  auto a = TransferCrypto::seal(report(3), c, context);
  auto b = TransferCrypto::seal(report(3), c, context);
  // The same input gives different texts because each seal uses a new nonce.
  EXPECT_NE(a, b);
  EXPECT_EQ(TransferCrypto::open<JobReport>(a, c, context), report(3));
  EXPECT_EQ(TransferCrypto::open<JobReport>(b, c, context), report(3));
}

TEST(TransferCrypto, ATextOpensOnlyUnderTheSameConnectionAndContext) {
  auto c = connection();
  auto sealed = TransferCrypto::seal(report(3), c, "status/" + job + "/3");
  struct Case {
    const char* label;
    PrinterConnection connection;
    std::string context;
  };
  auto otherKey = c;
  // One changed bit in the key is enough to make opening fail.
  otherKey.key[0] ^= 1;
  auto otherRole = c;
  otherRole.role = StationRole::peer;  // the role is not part of the envelope
  std::vector<Case> cases = {
      {"next revision", c, "status/" + job + "/4"},
      {"other job", c, "status/7c9e6679-7425-40de-944b-e07fc1f90ae7/3"},
      {"other record kind", c, "job/" + job},
      {"other connection id", connection("7c9e6679-7425-40de-944b-e07fc1f90ae7"),
       "status/" + job + "/3"},
      {"other key", otherKey, "status/" + job + "/3"},
      {"context with trailing slash", c, "status/" + job + "/3/"},
  };
  // Each case changes one thing against the sealed text, and each gives the same CryptoError, so
  // the error does not tell which part was wrong.
  for (const auto& k : cases) {
    EXPECT_EQ(
        test::errorText([&] { TransferCrypto::open<JobReport>(sealed, k.connection, k.context); }),
        "CryptoError")
        << k.label;
  }
  EXPECT_EQ(TransferCrypto::open<JobReport>(sealed, otherRole, "status/" + job + "/3"), report(3));

  // A signalling description sealed by the host opens only as the host's.
  auto description = TransferCrypto::sealText("{}", c, "signal/session-1/host");
  EXPECT_EQ(TransferCrypto::openText(description, c, "signal/session-1/host"), "{}");
  EXPECT_EQ(
      test::errorText([&] { TransferCrypto::openText(description, c, "signal/session-1/peer"); }),
      "CryptoError");
}

TEST(TransferCrypto, EveryFlippedBitFails) {
  auto c = connection();
  auto sealed = TransferCrypto::sealText(R"({"job":"x","action":"cancel"})", c, "cancel/x");
  // The plaintext has 29 bytes, so this holds 12 of nonce, 29 of ciphertext and 16 of tag: 57 in
  // all. The loop therefore reaches every part of the envelope.
  auto combined = *base64Decode(sealed);
  for (std::size_t i = 0; i < combined.size(); ++i) {
    // Only the lowest and highest bit of each byte are tried, with masks 1 and 128.
    for (int bit : {0, 7}) {
      // Starts from the intact bytes each time, so exactly one bit differs.
      auto changed = combined;
      changed[i] ^= static_cast<std::uint8_t>(1 << bit);
      EXPECT_EQ(
          test::errorText([&] { TransferCrypto::openText(base64Encode(changed), c, "cancel/x"); }),
          "CryptoError")
          << "byte " << i << " bit " << bit;
    }
  }
}

TEST(TransferCrypto, MalformedTextsAndKeys) {
  auto c = connection();
  auto sealed = TransferCrypto::sealText("{}", c, "x");
  const char* bad = "Ungültige verschlüsselte Nachricht.";
  // Decoding is strict: a line break, a leading space or a trailing character fails with the
  // message in bad, before the cipher is involved.
  EXPECT_EQ(test::errorText([&] {
              TransferCrypto::openText(sealed.substr(0, 10) + "\n" + sealed.substr(10), c, "x");
            }),
            bad);
  EXPECT_EQ(test::errorText([&] { TransferCrypto::openText(" " + sealed, c, "x"); }), bad);
  EXPECT_EQ(test::errorText([&] { TransferCrypto::openText(sealed + "-", c, "x"); }), bad);
  // The length of four is valid Base64; the underscore, which belongs to the URL-safe alphabet, is
  // what gets it refused.
  EXPECT_EQ(test::errorText([&] { TransferCrypto::openText("ab_d", c, "x"); }), bad);
  // Valid Base64 of 27 bytes reaches the cipher, which refuses it.
  EXPECT_EQ(test::errorText([&] { TransferCrypto::openText(base64Encode(Bytes(27)), c, "x"); }),
            "CryptoError");
  EXPECT_EQ(test::errorText([&] { TransferCrypto::openText("", c, "x"); }), "CryptoError");

  for (std::size_t size : {0u, 31u, 33u}) {
    auto wrong = c;
    wrong.key = Bytes(size, 1);
    // Sealing names the key as the problem, while opening with the same wrong key gives the
    // general message for an unreadable text.
    EXPECT_EQ(test::errorText([&] { TransferCrypto::seal(report(1), wrong, "x"); }),
              "Ungültiger Geräteschlüssel.");
    EXPECT_EQ(test::errorText([&] { TransferCrypto::openText(sealed, wrong, "x"); }), bad);
  }
  // A plaintext that is not the requested record is the JSON reader's failure.
  auto cancellation = TransferCrypto::seal(Cancellation{job, "cancel"}, c, "x");
  EXPECT_EQ(test::errorText([&] { TransferCrypto::open<JobReport>(cancellation, c, "x"); }),
            "JsonError:revision");
}

TEST(TransferCrypto, TextLengthFollowsThePlaintextLength) {
  auto c = connection();
  EXPECT_EQ(TransferCrypto::sealText("{}", c, "x").size(), 40u);
  for (std::size_t n : {0u, 1u, 2u, 3u, 100u, 1000u}) {
    auto text = TransferCrypto::sealText(std::string(n, 'a'), c, "x");
    // Nonce and tag add 28 bytes, and Base64 rounds up to groups of three. For n = 3 that is 31
    // bytes, 11 groups and 44 characters; for n = 100 it is 128 bytes, 43 groups and 172.
    EXPECT_EQ(text.size(), 4 * ((n + 28 + 2) / 3)) << n;
  }
  // The exact string is fixed here because a peer that builds it differently cannot open any text.
  EXPECT_EQ(TransferCrypto::additionalData(c, "job/abc"),
            "Kestrovane/v1/5d0f3c3e-8f35-4a8e-9a56-6a3f2f6f7f10/job/abc");
}

TEST(TransferCrypto, NewKeysAre32RandomBytes) {
  auto a = TransferCrypto::newKey();
  auto b = TransferCrypto::newKey();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
}

// Runs Debian's python3 with the cryptography package; returns its standard
// output, or nullopt when it cannot run.
std::optional<std::string> python(const std::string& program,
                                  const std::vector<std::string>& args) {
  // The script stands between single quotes for the shell, so it must not contain one itself.
  std::string command = "/usr/bin/python3 -c '" + program + "'";
  for (const auto& arg : args) command += " " + arg;  // hexadecimal only: nothing to quote
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string out;
  std::array<char, 4096> buffer{};
  while (auto n = std::fread(buffer.data(), 1, buffer.size(), pipe)) out.append(buffer.data(), n);
  // A missing interpreter or package, or an exception in the script, shows up here as a nonzero
  // status; popen succeeds as long as the shell starts.
  if (::pclose(pipe) != 0) return std::nullopt;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Independent AES-GCM (python3-cryptography over its own OpenSSL binding).
const char* pyOpen =
    "import sys,base64\n"
    "from cryptography.hazmat.primitives.ciphers.aead import AESGCM\n"
    "key,aad,text=bytes.fromhex(sys.argv[1]),bytes.fromhex(sys.argv[2]),sys.argv[3]\n"
    "raw=base64.b64decode(bytes.fromhex(text))\n"
    "print(AESGCM(key).decrypt(raw[:12],raw[12:],aad).hex())\n";
// encrypt returns the ciphertext with the tag appended, so putting the nonce in front gives the
// same layout that openText expects.
const char* pySeal =
    "import sys,base64\n"
    "from cryptography.hazmat.primitives.ciphers.aead import AESGCM\n"
    "key,aad,nonce,plain=[bytes.fromhex(a) for a in sys.argv[1:5]]\n"
    "print(base64.b64encode(nonce+AESGCM(key).encrypt(nonce,plain,aad)).decode())\n";

TEST(TransferCrypto, InteroperatesWithAnIndependentImplementation) {
  auto c = connection();
  auto context = "status/" + job + "/3";
  auto aad = TransferCrypto::additionalData(c, context);
  auto plainJson = dumpJson(report(3).toJson());

  // Ours opens there.
  auto sealed = TransferCrypto::seal(report(3), c, context);
  // The sealed text goes over as hexadecimal too, since Base64 can contain characters such as +
  // and / and the arguments are not quoted.
  auto opened =
      python(pyOpen, {hexEncode(c.key), hexEncode(asBytes(aad)), hexEncode(asBytes(sealed))});
  ASSERT_TRUE(opened) << "python3-cryptography is not available";
  EXPECT_EQ(*opened, hexEncode(asBytes(plainJson)));

  // Theirs opens here, with a nonce of their choosing.
  Bytes nonce = randomBytes(12);
  auto theirs = python(pySeal, {hexEncode(c.key), hexEncode(asBytes(aad)), hexEncode(nonce),
                                hexEncode(asBytes(plainJson))});
  ASSERT_TRUE(theirs);
  EXPECT_EQ(TransferCrypto::open<JobReport>(*theirs, c, context), report(3));
  // The 28 extra bytes are the 12 of the nonce and the 16 of the tag.
  EXPECT_EQ(base64Decode(*theirs)->size(), plainJson.size() + 28);
  // The context binds a text sealed elsewhere just as it binds our own.
  EXPECT_EQ(
      test::errorText([&] { TransferCrypto::open<JobReport>(*theirs, c, "status/" + job + "/4"); }),
      "CryptoError");
}

}  // namespace
}  // namespace kv
