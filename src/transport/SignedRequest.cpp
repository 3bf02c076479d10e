/*
 * Builds the text a device signs and the headers that carry its parts. The headers function signs
 * exactly what signedText returns and cuts the body digest out of it, so the body is hashed once.
 * Both format the time through timeText, which keeps the header equal to the signed line.
 */
#include "transport/SignedRequest.h"

#include <cmath>
#include <cstdint>

#include "base/Base64.h"
#include "base/Crypto.h"

namespace kv::SignedDeviceRequest {
namespace {

// Whole seconds, truncated toward zero.
std::string timeText(double now) {
  // 12.9 gives "12".
  return std::to_string(static_cast<std::int64_t>(std::trunc(now)));
}

}  // namespace

std::string signedText(const std::string& method, const std::string& path, ByteView body,
                       const std::string& token, double now, const std::string& nonce) {
  std::string text = "Kestrovane/v2\n";
  text += method + "\n";
  text += path + "\n";
  text += timeText(now) + "\n";
  text += nonce + "\n";
  text += hexDigest(body) + "\n";
  // No line feed follows this line: headers takes the 64 hex digits before the last line feed as
  // the body digest.
  text += hexDigest(asBytes(token));
  return text;
}

Headers headers(const std::string& method, const std::string& path, ByteView body,
                const std::string& token, ByteView privateKey, double now,
                const std::string& nonce) {
  auto key = Ed25519PrivateKey::fromRaw(privateKey);
  std::string text = signedText(method, path, body, token, now, nonce);
  Bytes signature = key.sign(asBytes(text));
  // The body digest is the sixth line of the signed text.
  std::string bodyHash = text.substr(text.rfind('\n') - 64, 64);
  return {{"X-KV-Public-Key", base64Encode(key.publicKey())},
          {"X-KV-Time", timeText(now)},
          {"X-KV-Nonce", nonce},
          {"X-KV-Body-Hash", bodyHash},
          {"X-KV-Signature", base64Encode(signature)}};
}

}  // namespace kv::SignedDeviceRequest
