/*
 * Checks hashing, random bytes, comparison, AES-256-GCM and Ed25519 signatures against published
 * vectors, round trips and deliberately damaged input. Vectors stand as hex text and become bytes
 * through the hex helper just before use. The last tests trade keys, messages and signatures with
 * the openssl tool through files in a temporary folder, adding or cutting off the DER wrapping
 * around raw 32-byte keys.
 */
#include "base/Crypto.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/Base64.h"

namespace kv {
namespace {

// A typing error in a vector is recorded as a test failure and gives empty bytes, so the test goes
// on without reading an empty optional.
Bytes hex(std::string_view text) {
  auto bytes = hexDecode(text);
  EXPECT_TRUE(bytes.has_value()) << "bad hex in test";
  return bytes.value_or(Bytes{});
}

TEST(Sha256Test, KnownDigestsOneShotAndIncremental) {
  struct Case {
    std::string input, digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hexDigest(asBytes(c.input)), c.digest);
    EXPECT_EQ(hexEncode(sha256(asBytes(c.input))), c.digest);
    // Fed in uneven pieces, including empty ones.
    Sha256 hash;
    std::string_view rest = c.input;
    // The piece sizes run 0, 3, 6, 2, 5, 1, 4 and then repeat; substr shortens the last piece to
    // what is left. For the empty input the loop does not run, so finish is called without any
    // update.
    for (std::size_t n = 0; !rest.empty(); n = (n + 3) % 7) {
      auto piece = rest.substr(0, n);
      hash.update(asBytes(piece));
      rest.remove_prefix(piece.size());
    }
    EXPECT_EQ(hexEncode(hash.finish()), c.digest);
  }
}

TEST(Sha256Test, MillionAsIncrementalAndFinishOnce) {
  Sha256 hash;
  std::string block(1000, 'a');
  // 1000 blocks of 1000 bytes make the million.
  for (int i = 0; i < 1000; ++i) hash.update(asBytes(block));
  EXPECT_EQ(hexEncode(hash.finish()),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  // The first finish ends the object: a second finish or a further update must throw instead of
  // giving a wrong digest.
  EXPECT_THROW(hash.finish(), CryptoError);
  EXPECT_THROW(hash.update(asBytes("x")), CryptoError);
}

TEST(RandomTest, LengthsAndDistinctValues) {
  EXPECT_TRUE(randomBytes(0).empty());
  EXPECT_EQ(randomBytes(33).size(), 33u);
  // Two equal draws of 32 bytes are too unlikely to make this test fail by chance.
  EXPECT_NE(randomBytes(32), randomBytes(32));
}

TEST(ConstantTimeEqualTest, ComparesContentAndLength) {
  EXPECT_TRUE(constantTimeEqual(asBytes(""), asBytes("")));
  EXPECT_TRUE(constantTimeEqual(asBytes("token"), asBytes("token")));
  EXPECT_FALSE(constantTimeEqual(asBytes("token"), asBytes("tokeN")));
  // A common prefix is not enough, the lengths must agree too.
  EXPECT_FALSE(constantTimeEqual(asBytes("token"), asBytes("token2")));
}

// The AES-256 cases (13 to 16) of McGrew and Viega, "The Galois/Counter Mode of
// Operation (GCM)".
struct GcmCase {
  const char* name;
  // All of these are hex text, two digits for each byte. The tag is kept apart from the ciphertext
  // here, while open expects it appended.
  std::string key, nonce, plaintext, aad, ciphertext, tag;
};

const std::string kP15 =
    "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
    "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255";
const std::string kC15 =
    "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
    "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015ad";
const std::string kK15 = "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308";

// Case 16 takes 120 hex digits of the shared texts, which is 60 bytes: three full 16-byte blocks
// and a partial one of 12. It is also the one with additional data.
const GcmCase kGcmCases[] = {
    {"13", std::string(64, '0'), std::string(24, '0'), "", "", "",
     "530f8afbc74536b9a963b4f1c4cb738b"},
    {"14", std::string(64, '0'), std::string(24, '0'), std::string(32, '0'), "",
     "cea7403d4d606b6e074ec5d3baf39d18", "d0d1c8a799996bf0265b98b5d48ab919"},
    {"15", kK15, "cafebabefacedbaddecaf888", kP15, "", kC15, "b094dac5d93471bdec1a502270e3cc6c"},
    {"16", kK15, "cafebabefacedbaddecaf888", kP15.substr(0, 120),
     "feedfacedeadbeeffeedfacedeadbeefabaddad2", kC15.substr(0, 120),
     "76fc6ece0f4e1768cddf8853bb2d551b"},
};

TEST(AesGcmTest, PublishedVectorsSealAndOpen) {
  for (const auto& c : kGcmCases) {
    SCOPED_TRACE(c.name);
    // The fixed nonce makes the output repeatable, so it can be compared with the published bytes.
    Bytes combined = aesgcm::sealWithNonce(hex(c.key), hex(c.nonce), hex(c.plaintext), hex(c.aad));
    // The combined form is nonce, ciphertext, tag, in this order, and open takes the same form.
    EXPECT_EQ(hexEncode(combined), c.nonce + c.ciphertext + c.tag);
    EXPECT_EQ(aesgcm::open(hex(c.key), hex(c.nonce + c.ciphertext + c.tag), hex(c.aad)),
              hex(c.plaintext));
  }
}

TEST(AesGcmTest, RoundTripWithRandomNonce) {
  Bytes key = randomBytes(32);
  Bytes message = toBytes("a document of some length");
  Bytes a = aesgcm::seal(key, message, asBytes("job/1"));
  Bytes b = aesgcm::seal(key, message, asBytes("job/1"));
  // The overhead is the 12-byte nonce and the 16-byte tag: the 25-byte message becomes 53 bytes.
  EXPECT_EQ(a.size(), message.size() + aesgcm::overhead);
  EXPECT_NE(a, b);  // fresh nonce each time
  EXPECT_EQ(aesgcm::open(key, a, asBytes("job/1")), message);
  // An empty message without additional data still seals and opens, to empty bytes and not to an
  // error.
  EXPECT_EQ(aesgcm::open(key, aesgcm::seal(key, {}, {}), {}), Bytes{});
}

TEST(AesGcmTest, EveryFlippedBitFails) {
  const auto& c = kGcmCases[3];  // has plaintext and additional data
  Bytes key = hex(c.key), aad = hex(c.aad);
  Bytes combined = hex(c.nonce + c.ciphertext + c.tag);
  // For case 16 the combined text has 12 + 60 + 16 = 88 bytes, so the loop reaches the nonce, the
  // ciphertext and the tag. In each byte the lowest and the highest bit are tried.
  for (std::size_t i = 0; i < combined.size(); ++i) {
    for (std::uint8_t bit : {0x01, 0x80}) {
      // A fresh copy each time, so that exactly one bit differs from the valid text.
      Bytes bad = combined;
      bad[i] ^= bit;
      EXPECT_THROW(aesgcm::open(key, bad, aad), CryptoError) << "byte " << i;
    }
  }
  // Additional data is not part of the combined text, but the tag covers it, so a change there
  // must fail as well.
  for (std::size_t i = 0; i < aad.size(); ++i) {
    Bytes badAad = aad;
    badAad[i] ^= 1;
    EXPECT_THROW(aesgcm::open(key, combined, badAad), CryptoError) << "aad byte " << i;
  }
  Bytes otherKey = key;
  otherKey[31] ^= 1;
  EXPECT_THROW(aesgcm::open(otherKey, combined, aad), CryptoError);
  EXPECT_THROW(aesgcm::open(key, combined, {}), CryptoError);
  // Truncated or extended texts fail too.
  EXPECT_THROW(aesgcm::open(key, ByteView(combined).first(combined.size() - 1), aad), CryptoError);
  Bytes longer = combined;
  longer.push_back(0);
  EXPECT_THROW(aesgcm::open(key, longer, aad), CryptoError);
}

TEST(AesGcmTest, ShortTextsAndBadSizesAreRefused) {
  Bytes key(32, 7);
  // All of these are shorter than nonce and tag together; 12 is a nonce alone and 27 is one byte
  // short.
  for (std::size_t n : {0, 1, 12, 16, 27}) {
    EXPECT_THROW(aesgcm::open(key, Bytes(n, 0), {}), CryptoError) << n;
  }
  // 28 bytes is the smallest valid form (empty plaintext); all zeros does not authenticate.
  EXPECT_THROW(aesgcm::open(key, Bytes(28, 0), {}), CryptoError);
  // AES itself knows 16-byte keys, but this interface takes 32 bytes.
  EXPECT_THROW(aesgcm::seal(Bytes(16, 0), asBytes("x"), {}), CryptoError);
  // The 40-byte text is long enough, so the refusal comes from the key size or from the failed
  // authentication, both a CryptoError.
  EXPECT_THROW(aesgcm::open(Bytes(31, 0), Bytes(40, 0), {}), CryptoError);
  EXPECT_THROW(aesgcm::sealWithNonce(key, Bytes(16, 0), asBytes("x"), {}), CryptoError);
}

// RFC 8032 section 7.1.
struct Ed25519Case {
  const char* name;
  // Hex text again: 32 bytes each for the secret and the public key, 64 for the signature.
  std::string secret, publicKey, message, signature;
};
// Adjacent literals join into one string, so the single digits on their own lines belong to the
// signatures and messages. Dropping one leaves an odd number of digits, which hex reports.
const Ed25519Case kEd25519Cases[] = {
    {"TEST 1", "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b"
     "4"
     "6bd25bf5f0595bbe24655141438e7a100b"},
    {"TEST 2", "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11"
     "d"
     "8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"TEST 3", "c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc"
     "6"
     "594a7c15e9716ed28dc027beceea1ec40a"},
    {"TEST SHA(abc)", "833fe62409237b9d62ec77587520911e9a759cec1d19755b7da901b96dca3d42",
     "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3fee"
     "b"
     "bd454d4423643ce80e2a9ac94fa54ca49f",
     "dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b58909351fc9ac90b3ecfdfbc7c66431e"
     "0"
     "303dca179c138ac17ad9bef1177331a704"},
};

TEST(Ed25519Test, Rfc8032Vectors) {
  for (const auto& c : kEd25519Cases) {
    SCOPED_TRACE(c.name);
    auto key = Ed25519PrivateKey::fromRaw(hex(c.secret));
    EXPECT_EQ(hexEncode(key.publicKey()), c.publicKey);
    // Ed25519 signing uses no randomness, so the signature can be compared byte for byte.
    EXPECT_EQ(hexEncode(key.sign(hex(c.message))), c.signature);
    EXPECT_TRUE(ed25519Verify(hex(c.publicKey), hex(c.message), hex(c.signature)));
    Bytes bad = hex(c.signature);
    bad[10] ^= 4;
    EXPECT_FALSE(ed25519Verify(hex(c.publicKey), hex(c.message), bad));
    Bytes otherMessage = hex(c.message);
    // Appending a byte also works for TEST 1, whose message is empty and has no bit to flip.
    otherMessage.push_back(0);
    EXPECT_FALSE(ed25519Verify(hex(c.publicKey), otherMessage, hex(c.signature)));
  }
}

TEST(Ed25519Test, WrongSizesAndGeneratedKeys) {
  EXPECT_THROW(Ed25519PrivateKey::fromRaw(Bytes(31, 1)), CryptoError);
  // 64 bytes, the size of a secret and public key joined together, is refused too: fromRaw takes
  // the 32-byte secret.
  EXPECT_THROW(Ed25519PrivateKey::fromRaw(Bytes(64, 1)), CryptoError);
  auto key = Ed25519PrivateKey::generate();
  EXPECT_EQ(key.raw().size(), 32u);
  Bytes signature = key.sign(asBytes("grant"));
  EXPECT_EQ(signature.size(), 64u);
  EXPECT_TRUE(ed25519Verify(key.publicKey(), asBytes("grant"), signature));
  // Wrong sizes of key or signature make verification return false; they do not throw as fromRaw
  // does.
  EXPECT_FALSE(ed25519Verify(Bytes(31, 0), asBytes("grant"), signature));
  EXPECT_FALSE(ed25519Verify(key.publicKey(), asBytes("grant"), ByteView(signature).first(63)));
  EXPECT_FALSE(
      ed25519Verify(Ed25519PrivateKey::generate().publicKey(), asBytes("grant"), signature));
  // raw gives back what fromRaw needs, so a key can be stored and restored with the same public
  // key.
  auto copy = Ed25519PrivateKey::fromRaw(key.raw());
  EXPECT_EQ(copy.publicKey(), key.publicKey());
  auto moved = std::move(copy);
  // The moved-to key still signs, and because signing is deterministic it gives the very signature
  // made above.
  EXPECT_EQ(moved.sign(asBytes("grant")), signature);
}

// Interoperability with the openssl command line tool in both directions.
class OpensslInteropTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kv-ed25519-XXXXXX";
    // mkdtemp writes the final name into pattern, which is why that is a writable array and dir_
    // is set afterwards.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string path(const char* name) const { return (dir_ / name).string(); }
  void write(const char* name, ByteView bytes) const {
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before openssl reads it.
    std::ofstream(path(name), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  Bytes read(const char* name) const {
    // A file that cannot be opened gives empty bytes; the size checks in the test below catch that
    // for the key files.
    std::ifstream in(path(name), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }
  int run(const std::string& command) const {
    // The result is 0 when the command ran and exited with 0. A missing openssl gives another
    // value, so it fails the checks for 0 instead of skipping them.
    return std::system((command + " >/dev/null 2>&1").c_str());
  }

  // PKCS#8 and SubjectPublicKeyInfo wrappers of raw Ed25519 keys (RFC 8410).
  static Bytes privateDer(ByteView raw) {
    // This header is 16 bytes long and ends with the tag and length of a 32-byte octet string;
    // with the key that makes 48 bytes.
    Bytes der = hex("302e020100300506032b657004220420");
    der.insert(der.end(), raw.begin(), raw.end());
    return der;
  }
  static Bytes publicDer(ByteView raw) {
    // Here 12 header bytes and the 32-byte key make 44.
    Bytes der = hex("302a300506032b6570032100");
    der.insert(der.end(), raw.begin(), raw.end());
    return der;
  }

  std::filesystem::path dir_;
};

TEST_F(OpensslInteropTest, OurSignatureVerifiesWithOpenssl) {
  auto key = Ed25519PrivateKey::generate();
  Bytes message = toBytes("native destination grant");
  write("pub.der", publicDer(key.publicKey()));
  write("msg", message);
  write("sig", key.sign(message));
  // -rawin hands openssl the message itself and not a digest, as Ed25519 signs whole messages.
  EXPECT_EQ(run("openssl pkeyutl -verify -rawin -pubin -keyform DER -inkey " + path("pub.der") +
                " -in " + path("msg") + " -sigfile " + path("sig")),
            0);
  // Control: openssl refuses a signature over another message.
  write("msg2", asBytes("another message"));
  // Key and signature files are the same as before; the message is what changed.
  EXPECT_NE(run("openssl pkeyutl -verify -rawin -pubin -keyform DER -inkey " + path("pub.der") +
                " -in " + path("msg2") + " -sigfile " + path("sig")),
            0);
}

TEST_F(OpensslInteropTest, OpensslSignatureVerifiesWithOurs) {
  ASSERT_EQ(run("openssl genpkey -algorithm ed25519 -outform DER -out " + path("key.der")), 0);
  Bytes der = read("key.der");
  // The size must be checked before the last 32 bytes are taken, since a shorter file would put
  // the start before the buffer.
  ASSERT_EQ(der.size(), 48u);
  Bytes raw(der.end() - 32, der.end());
  Bytes message = toBytes("a job report");
  write("msg", message);
  ASSERT_EQ(run("openssl pkeyutl -sign -rawin -keyform DER -inkey " + path("key.der") + " -in " +
                path("msg") + " -out " + path("sig")),
            0);
  // openssl derives the public key from its own private key, which gives an independent value to
  // compare ours with.
  ASSERT_EQ(run("openssl pkey -inform DER -in " + path("key.der") + " -pubout -outform DER -out " +
                path("pub.der")),
            0);
  Bytes pubDer = read("pub.der");
  ASSERT_EQ(pubDer.size(), 44u);
  Bytes publicKey(pubDer.end() - 32, pubDer.end());
  Bytes signature = read("sig");
  EXPECT_TRUE(ed25519Verify(publicKey, message, signature));
  EXPECT_EQ(Ed25519PrivateKey::fromRaw(raw).publicKey(), publicKey);
  // Ed25519 is deterministic: our signature with the same key is the same bytes.
  EXPECT_EQ(Ed25519PrivateKey::fromRaw(raw).sign(message), signature);
  // Wrapping the raw key again must give openssl's file exactly, which confirms the fixed header
  // in privateDer.
  EXPECT_EQ(privateDer(raw), der);
}

}  // namespace
}  // namespace kv
