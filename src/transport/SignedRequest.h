// The five headers that tie a relay request to the device's Ed25519 key: the
// public key, the time, a nonce, the body digest and a signature over seven
// lines ("Kestrovane/v2", method, decoded URL path, time, nonce, body digest,
// token digest) joined by line feeds.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "base/Bytes.h"

namespace kv::SignedDeviceRequest {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The text that is signed.
std::string signedText(const std::string& method, const std::string& path, ByteView body,
                       const std::string& token, double now, const std::string& nonce);

// X-KV-Public-Key, X-KV-Time, X-KV-Nonce, X-KV-Body-Hash and X-KV-Signature, in
// this order. Throws CryptoError when privateKey is not a 32-byte Ed25519 key,
// before anything is hashed.
Headers headers(const std::string& method, const std::string& path, ByteView body,
                const std::string& token, ByteView privateKey, double now,
                const std::string& nonce);

}  // namespace kv::SignedDeviceRequest
