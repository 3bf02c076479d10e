// The relay's check of signed device requests: the five signature headers, the
// body digest, the canonical text over method, decoded path, time, nonce, body
// digest and token digest, the Ed25519 signature, a time window and a memory of
// nonces seen within it. The relay remembers a nonce only once the request has
// shown it may act (check, authorise, then remember), so that keys nobody
// enrolled or bound cost no memory.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "base/Bytes.h"
#include "relay/HttpMessage.h"
#include "relay/NonceMemory.h"

namespace kv::relay {

struct VerifiedDevice {
  Bytes publicKey;            // 32 raw bytes
  std::string token;          // the bearer token (possibly empty)
  std::string publicKeyText;  // as sent (Base64)
  std::string nonce;
  std::int64_t time = 0;
};

class RequestVerifier {
 public:
  // windowSeconds: largest accepted distance between X-KV-Time and the relay's
  // clock, either way. maxNoncesPerKey, maxNonces: how many nonces one key and
  // all keys may have remembered at once; beyond that requests are refused
  // rather than forgetting one early.
  RequestVerifier(std::int64_t windowSeconds, std::size_t maxNonces);
  RequestVerifier(std::int64_t windowSeconds, std::size_t maxNoncesPerKey, std::size_t maxNonces);

  // Signature, body digest and time; remembers nothing. On success the
  // device's key and token; otherwise the 401 reply.
  std::variant<VerifiedDevice, HttpResponse> check(const HttpRequest& request, double now) const;
  // Remembers the request's nonce: nullopt when it is fresh, else the refusal
  // (401 for a replay, 503 when the key's memory is full).
  std::optional<HttpResponse> remember(const VerifiedDevice& device, double now);
  // check, then remember.
  std::variant<VerifiedDevice, HttpResponse> verify(const HttpRequest& request, double now);
  void sweep(double now);

  // The seven lines joined by line feeds.
  static std::string canonicalText(const std::string& method, const std::string& path,
                                   const std::string& time, const std::string& nonce,
                                   const std::string& bodyHash, const std::string& tokenHash);
  // Strict decimal integer text as the signer writes it: optional minus, no
  // leading zeros, at most 18 digits.
  static bool parseTime(const std::string& text, std::int64_t& out);

 private:
  std::int64_t window_;
  NonceMemory nonces_;
};

}  // namespace kv::relay
