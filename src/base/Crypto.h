// Cryptography over OpenSSL 3: SHA-256, AES-256-GCM, Ed25519 and random bytes.
// Failures throw CryptoError; authentication failures of open() too.
#pragma once

#include <array>
#include <memory>
#include <stdexcept>

#include "base/Bytes.h"

namespace kv {

struct CryptoError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(ByteView data);
// Lower-case hexadecimal SHA-256, 64 digits.
std::string hexDigest(ByteView data);

class Sha256 {  // incremental
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  void update(ByteView data);
  Sha256Digest finish();  // once

 private:
  struct State;
  std::unique_ptr<State> state_;
};

Bytes randomBytes(std::size_t count);

// Compares in time that depends only on the lengths (tokens, tags, digests).
bool constantTimeEqual(ByteView a, ByteView b);
// Overwrites the bytes in a way the compiler keeps, then empties the buffer.
void secureWipe(Bytes& bytes);

// AES-256-GCM in the combined form nonce(12) || ciphertext || tag(16).
namespace aesgcm {
constexpr std::size_t keySize = 32, nonceSize = 12, tagSize = 16, overhead = 28;
// A fresh random nonce unless one is given (tests).
Bytes seal(ByteView key, ByteView plaintext, ByteView additionalData);
Bytes sealWithNonce(ByteView key, ByteView nonce, ByteView plaintext, ByteView additionalData);
// Throws CryptoError when the combined text is shorter than 28 bytes or does not
// authenticate; no plaintext is released before the tag has been verified.
Bytes open(ByteView key, ByteView combined, ByteView additionalData);
}  // namespace aesgcm

// Ed25519 with raw 32-byte keys and 64-byte signatures.
// The raw key is wiped when the object goes away.
class Ed25519PrivateKey {
 public:
  ~Ed25519PrivateKey();
  Ed25519PrivateKey(const Ed25519PrivateKey& other);
  Ed25519PrivateKey& operator=(const Ed25519PrivateKey& other);
  Ed25519PrivateKey(Ed25519PrivateKey&& other) noexcept;
  Ed25519PrivateKey& operator=(Ed25519PrivateKey&& other) noexcept;

  static Ed25519PrivateKey generate();
  // Throws CryptoError unless raw holds 32 bytes.
  static Ed25519PrivateKey fromRaw(ByteView raw);
  Bytes raw() const;                   // 32 bytes
  Bytes publicKey() const;             // 32 bytes
  Bytes sign(ByteView message) const;  // 64 bytes

 private:
  Ed25519PrivateKey() = default;
  Bytes raw_;
};
// False for a bad signature, a key or signature of the wrong length.
bool ed25519Verify(ByteView publicKey, ByteView message, ByteView signature);

}  // namespace kv
