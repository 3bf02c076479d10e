/*
 * Hashes, encrypts, signs and verifies through OpenSSL's EVP interface, with the library's handles
 * held in unique_ptr so that an exception frees them. OpenSSL failures go through fail, which
 * empties the error queue and throws; ed25519Verify answers false instead. seal draws a nonce and
 * hands over to sealWithNonce, whose layout open takes apart again, and both directions set up
 * their context in newGcm. Ed25519PrivateKey keeps just the raw bytes and builds an OpenSSL key
 * from them for a single operation.
 */
#include "base/Crypto.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <limits>

#include "base/Base64.h"

namespace kv {
namespace {

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// OpenSSL's error queue is per thread; a failure we turn into an exception or a
// false result must not linger there and confuse a later, unrelated call.
[[noreturn]] void fail(const char* what) {
  ERR_clear_error();
  throw CryptoError(what);
}

// OpenSSL takes int lengths.
int intLength(std::size_t size) {
  // A size above 2147483647 is refused here, because a plain cast could turn it negative or cut it
  // short.
  if (size > static_cast<std::size_t>(std::numeric_limits<int>::max())) fail("input too large");
  return static_cast<int>(size);
}

// Empty spans may carry a null pointer, which some OpenSSL calls refuse even
// with a zero length.
const unsigned char* dataOf(ByteView view) {
  static const unsigned char empty = 0;
  return view.empty() ? &empty : view.data();
}

CipherCtx newGcm(ByteView key, ByteView nonce, bool encrypt) {
  // Both sizes are checked before the init call, which reads fixed lengths from bare pointers and
  // takes a null key or nonce as one to be supplied later. Twelve bytes is OpenSSL's default GCM
  // nonce length, so none is set.
  if (key.size() != aesgcm::keySize) fail("AES-GCM key must be 32 bytes");
  if (nonce.size() != aesgcm::nonceSize) fail("AES-GCM nonce must be 12 bytes");
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) fail("out of memory");
  int ok =
      encrypt ? EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data())
              : EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data());
  if (ok != 1) fail("AES-GCM initialisation failed");
  return ctx;
}

Pkey privateKeyOf(ByteView raw) {
  // This check also turns away the empty key of a moved-from Ed25519PrivateKey, so publicKey and
  // sign throw for it.
  if (raw.size() != 32) fail("Ed25519 private key must be 32 bytes");
  Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, raw.data(), raw.size()));
  if (!key) fail("invalid Ed25519 private key");
  return key;
}

}  // namespace

Sha256Digest sha256(ByteView data) {
  Sha256Digest digest{};
  unsigned int length = 0;
  if (EVP_Digest(dataOf(data), data.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1)
    fail("SHA-256 failed");
  return digest;
}

std::string hexDigest(ByteView data) {
  return hexEncode(sha256(data));
}

struct Sha256::State {
  MdCtx ctx{EVP_MD_CTX_new()};
  // Set once finish begins; from then on update and finish throw, because a finalised context
  // takes no more data.
  bool finished = false;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  if (!state_->ctx || EVP_DigestInit_ex(state_->ctx.get(), EVP_sha256(), nullptr) != 1)
    fail("SHA-256 initialisation failed");
}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(ByteView data) {
  // state_ is null after a move, which is reported the same way as a finished hash.
  if (!state_ || state_->finished) throw CryptoError("SHA-256 already finished");
  if (EVP_DigestUpdate(state_->ctx.get(), dataOf(data), data.size()) != 1) fail("SHA-256 failed");
}

Sha256Digest Sha256::finish() {
  if (!state_ || state_->finished) throw CryptoError("SHA-256 already finished");
  // Marked before the final call, so a failed one cannot be repeated either.
  state_->finished = true;
  Sha256Digest digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(state_->ctx.get(), digest.data(), &length) != 1) fail("SHA-256 failed");
  return digest;
}

Bytes randomBytes(std::size_t count) {
  Bytes out(count);
  // A count of 0 gives an empty buffer without asking the generator.
  if (count > 0 && RAND_bytes(out.data(), intLength(count)) != 1) fail("no random bytes available");
  return out;
}

bool constantTimeEqual(ByteView a, ByteView b) {
  // Different lengths answer false at once. Two empty views are equal without calling
  // CRYPTO_memcmp, since their pointers could be null.
  return a.size() == b.size() && (a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0);
}

void secureWipe(Bytes& bytes) {
  // Has to come before clear(), which sets the size to 0 and would leave nothing to overwrite.
  if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
  bytes.clear();
}

namespace aesgcm {

Bytes seal(ByteView key, ByteView plaintext, ByteView additionalData) {
  // A nonce must not repeat under the same key, or GCM loses both secrecy and authenticity, so a
  // new one is drawn for every call.
  Bytes nonce = randomBytes(nonceSize);
  return sealWithNonce(key, nonce, plaintext, additionalData);
}

Bytes sealWithNonce(ByteView key, ByteView nonce, ByteView plaintext, ByteView additionalData) {
  CipherCtx ctx = newGcm(key, nonce, true);
  int length = 0;
  // A null output pointer marks the input as additional data: authenticated but not encrypted, and
  // absent from the result, so open needs the same bytes again.
  if (!additionalData.empty() &&
      EVP_EncryptUpdate(ctx.get(), nullptr, &length, additionalData.data(),
                        intLength(additionalData.size())) != 1)
    fail("AES-GCM failed");
  // For 5 bytes of plaintext the buffer has 12 + 5 + 16 = 33 bytes: nonce at 0, ciphertext at 12,
  // tag at 17.
  Bytes out(nonceSize + plaintext.size() + tagSize);
  std::copy(nonce.begin(), nonce.end(), out.begin());
  unsigned char* ct = out.data() + nonceSize;
  // Kept apart from length, which may still hold the count of additional data.
  int written = 0;
  if (!plaintext.empty()) {
    if (EVP_EncryptUpdate(ctx.get(), ct, &length, plaintext.data(), intLength(plaintext.size())) !=
        1)
      fail("AES-GCM failed");
    written = length;
  }
  // GCM has no padding, so this step adds no bytes; it completes the tag, which can be fetched
  // only afterwards.
  if (EVP_EncryptFinal_ex(ctx.get(), ct + written, &length) != 1) fail("AES-GCM failed");
  written += length;
  if (static_cast<std::size_t>(written) != plaintext.size()) fail("AES-GCM failed");
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, tagSize, ct + written) != 1)
    fail("AES-GCM failed");
  return out;
}

Bytes open(ByteView key, ByteView combined, ByteView additionalData) {
  // Refuse short input before splitting it: the parts would overlap or underflow.
  if (combined.size() < overhead) fail("sealed data too short");
  ByteView nonce = combined.first(nonceSize);
  // 33 sealed bytes split into 12, 33 - 28 = 5 and 16. Exactly 28 leave an empty ciphertext, whose
  // tag is still checked.
  ByteView ciphertext = combined.subspan(nonceSize, combined.size() - overhead);
  ByteView tag = combined.last(tagSize);
  CipherCtx ctx = newGcm(key, nonce, false);
  int length = 0;
  if (!additionalData.empty() &&
      EVP_DecryptUpdate(ctx.get(), nullptr, &length, additionalData.data(),
                        intLength(additionalData.size())) != 1)
    fail("AES-GCM failed");
  Bytes plain(ciphertext.size());
  int written = 0;
  if (!ciphertext.empty()) {
    if (EVP_DecryptUpdate(ctx.get(), plain.data(), &length, ciphertext.data(),
                          intLength(ciphertext.size())) != 1) {
      secureWipe(plain);
      fail("AES-GCM failed");
    }
    written = length;
  }
  // The tag goes in before the final step, whose result is the verdict.
  Bytes tagCopy(tag.begin(), tag.end());
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, tagSize, tagCopy.data()) != 1) {
    secureWipe(plain);
    fail("AES-GCM failed");
  }
  // A buffer of its own, since plain has no room beyond the ciphertext's length.
  unsigned char finalBlock[16];
  if (EVP_DecryptFinal_ex(ctx.get(), finalBlock, &length) != 1) {
    // Unverified plaintext never leaves this function.
    secureWipe(plain);
    fail("sealed data failed authentication");
  }
  if (static_cast<std::size_t>(written + length) != ciphertext.size()) {
    secureWipe(plain);
    fail("AES-GCM failed");
  }
  return plain;
}

}  // namespace aesgcm

Ed25519PrivateKey::~Ed25519PrivateKey() {
  // A vector frees its memory without overwriting it, so the wipe is done by hand.
  secureWipe(raw_);
}

Ed25519PrivateKey::Ed25519PrivateKey(const Ed25519PrivateKey& other) : raw_(other.raw_) {}

Ed25519PrivateKey& Ed25519PrivateKey::operator=(const Ed25519PrivateKey& other) {
  if (this != &other) {
    // The old key is wiped first because the assignment may free its buffer as it is. Without the
    // self check, this would empty the very key to be copied.
    secureWipe(raw_);
    raw_ = other.raw_;
  }
  return *this;
}

Ed25519PrivateKey::Ed25519PrivateKey(Ed25519PrivateKey&& other) noexcept
    : raw_(std::move(other.raw_)) {
  // Leaves the source without a key; it can still be assigned to or destroyed.
  other.raw_.clear();
}

Ed25519PrivateKey& Ed25519PrivateKey::operator=(Ed25519PrivateKey&& other) noexcept {
  if (this != &other) {
    secureWipe(raw_);
    raw_ = std::move(other.raw_);
    other.raw_.clear();
  }
  return *this;
}

Ed25519PrivateKey Ed25519PrivateKey::generate() {
  Bytes seed = randomBytes(32);
  Ed25519PrivateKey key = fromRaw(seed);
  // fromRaw made its own copy, so this buffer is wiped separately.
  secureWipe(seed);
  return key;
}

Ed25519PrivateKey Ed25519PrivateKey::fromRaw(ByteView raw) {
  privateKeyOf(raw);  // checks length and that OpenSSL takes it
  Ed25519PrivateKey key;
  key.raw_.assign(raw.begin(), raw.end());
  return key;
}

Bytes Ed25519PrivateKey::raw() const {
  // The caller gets a copy that the destructor does not reach; wiping it is up to the caller.
  return raw_;
}

Bytes Ed25519PrivateKey::publicKey() const {
  Pkey key = privateKeyOf(raw_);
  Bytes out(32);
  std::size_t length = out.size();
  if (EVP_PKEY_get_raw_public_key(key.get(), out.data(), &length) != 1 || length != 32)
    fail("Ed25519 public key failed");
  return out;
}

Bytes Ed25519PrivateKey::sign(ByteView message) const {
  Pkey key = privateKeyOf(raw_);
  MdCtx ctx(EVP_MD_CTX_new());
  if (!ctx) fail("out of memory");
  // Ed25519 hashes internally: no digest is named.
  if (EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
    fail("Ed25519 signing failed");
  Bytes signature(64);
  std::size_t length = signature.size();
  // One call takes the whole message, because OpenSSL offers no update steps for Ed25519.
  if (EVP_DigestSign(ctx.get(), signature.data(), &length, dataOf(message), message.size()) != 1 ||
      length != 64)
    fail("Ed25519 signing failed");
  return signature;
}

bool ed25519Verify(ByteView publicKey, ByteView message, ByteView signature) {
  if (publicKey.size() != 32 || signature.size() != 64) return false;
  Pkey key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(), publicKey.size()));
  MdCtx ctx(EVP_MD_CTX_new());
  // The order matters: && stops at a missing key or context before it is passed on, so a public
  // key OpenSSL rejects simply gives false.
  bool ok = key && ctx &&
            EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
            EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), dataOf(message),
                             message.size()) == 1;
  // A rejected signature can leave entries in the queue, so it is emptied whatever the answer.
  ERR_clear_error();
  return ok;
}

}  // namespace kv
