// The relay's check of signed device requests: the five signature headers, the
// body digest, the canonical text over method, decoded path, time, nonce, body
// digest and token digest, the Ed25519 signature, a time window and a memory of
// nonces seen within it.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <unordered_set>
#include <variant>

#include "base/Bytes.h"
#include "relay/HttpMessage.h"

namespace kv::relay {

struct VerifiedDevice {
  Bytes publicKey;  // 32 raw bytes
  std::string token;  // the bearer token (possibly empty)
};

class RequestVerifier {
 public:
  // windowSeconds: largest accepted distance between X-KV-Time and the relay's
  // clock, either way. maxNonces: how many nonces may be remembered at once;
  // beyond that requests are refused rather than forgetting one early.
  RequestVerifier(std::int64_t windowSeconds, std::size_t maxNonces);

  // On success the device's key and token; otherwise the error reply (401, or
  // 503 when the nonce memory is full).
  std::variant<VerifiedDevice, HttpResponse> verify(const HttpRequest& request, double now);

  // The seven lines joined by line feeds.
  static std::string canonicalText(const std::string& method, const std::string& path,
                                   const std::string& time, const std::string& nonce,
                                   const std::string& bodyHash, const std::string& tokenHash);
  // Strict decimal integer text as the signer writes it: optional minus, no
  // leading zeros, at most 18 digits.
  static bool parseTime(const std::string& text, std::int64_t& out);

 private:
  enum class Nonce { fresh, reused, full };
  Nonce remember(const std::string& key, std::int64_t forgetAfter, std::int64_t now);

  std::int64_t window_;
  std::size_t maxNonces_;
  std::mutex mutex_;
  std::unordered_set<std::string> seen_;
  std::multimap<std::int64_t, std::string> expiries_;
};

}  // namespace kv::relay
