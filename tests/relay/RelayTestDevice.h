// A device for relay tests: its own Ed25519 key and a signer written here from
// the rules of signed relay requests (seven lines: "Kestrovane/v2", method,
// decoded path, time, nonce, body digest, token digest), over OpenSSL directly,
// so the relay's own check is tested against an independent signer.
#pragma once

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "fixtures/HttpTestClient.h"
#include "fixtures/RelayProcess.h"

namespace kv::test {

// Gives 64 lower-case hex digits. Empty input has a digest too, so a request without a body is
// signed in the same way.
inline std::string sha256Hex(const std::string& data) {
  unsigned char digest[32];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
  std::string out;
  // Room for two digits and the terminating zero that snprintf writes.
  char pair[3];
  for (unsigned i = 0; i < length; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", digest[i]);
    out += pair;
  }
  return out;
}

inline std::string base64(const unsigned char* data, std::size_t size) {
  // Four characters for each started group of three bytes, and one more for the zero that
  // EVP_EncodeBlock adds. A 32-byte key needs 44 + 1; the resize then drops the zero.
  std::string out(4 * ((size + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

inline std::string randomNonce() {
  unsigned char b[16];
  RAND_bytes(b, sizeof b);
  // Sets the version and variant bits of a random UUID (version 4): 0xAB becomes 0x4B here, and
  // 0xFF becomes 0xBF in byte 8.
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  char text[37];
  std::snprintf(text, sizeof text,
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                b[15]);
  return text;
}

// What goes into one signature. RelayCaller fills it by position, so the order of the members
// matters.
struct SignedParts {
  std::string method, path, body, token;
  long long time;
  std::string nonce;
};

class RelayTestDevice {
 public:
  RelayTestDevice() {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY_keygen_init(ctx);
    // Creates the key object because key_ starts as null; the destructor frees it.
    EVP_PKEY_keygen(ctx, &key_);
    EVP_PKEY_CTX_free(ctx);
    unsigned char raw[32];
    std::size_t length = sizeof raw;
    EVP_PKEY_get_raw_public_key(key_, raw, &length);
    publicKey_ = base64(raw, length);
  }
  ~RelayTestDevice() { EVP_PKEY_free(key_); }
  // A copy would hold the same key pointer and free it a second time.
  RelayTestDevice(const RelayTestDevice&) = delete;
  RelayTestDevice& operator=(const RelayTestDevice&) = delete;

  const std::string& publicKey() const { return publicKey_; }

  static long long now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }

  std::string sign(const std::string& text) const {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // Ed25519 takes no separate digest, hence the null digest argument, and signs the text in a
    // single EVP_DigestSign call.
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_);
    unsigned char signature[64];
    std::size_t length = sizeof signature;
    EVP_DigestSign(ctx, signature, &length, reinterpret_cast<const unsigned char*>(text.data()),
                   text.size());
    EVP_MD_CTX_free(ctx);
    return base64(signature, length);
  }

  // The five headers and the bearer token for one request.
  std::vector<std::pair<std::string, std::string>> headers(const SignedParts& parts) const {
    // Computed once for both the signed text and the header, so the two agree.
    std::string bodyHash = sha256Hex(parts.body);
    // The lines are joined by newlines, with none after the last. The token enters as a digest,
    // while the Authorization header carries it as it is.
    std::string text = "Kestrovane/v2\n" + parts.method + "\n" + parts.path + "\n" +
                       std::to_string(parts.time) + "\n" + parts.nonce + "\n" + bodyHash + "\n" +
                       sha256Hex(parts.token);
    return {{"Authorization", "Bearer " + parts.token},
            {"Content-Type", "application/json"},
            {"X-KV-Public-Key", publicKey_},
            {"X-KV-Time", std::to_string(parts.time)},
            {"X-KV-Nonce", parts.nonce},
            {"X-KV-Body-Hash", bodyHash},
            {"X-KV-Signature", sign(text)}};
  }

 private:
  EVP_PKEY* key_ = nullptr;
  std::string publicKey_;
};

// A body given as text or as JSON.
struct RequestBody {
  std::string text;
  RequestBody() = default;
  // Lets a string literal be passed straight to call(); by way of std::string it would need two
  // user-defined conversions, which C++ does not do implicitly.
  RequestBody(const char* value) : text(value) {}
  RequestBody(std::string value) : text(std::move(value)) {}
  // Serialises once, so the bytes that are hashed are the bytes that are sent.
  RequestBody(const nlohmann::json& value) : text(value.dump()) {}
};

// A signed call to a relay started by RelayProcess.
class RelayCaller {
 public:
  explicit RelayCaller(const RelayProcess& relay) : client_("127.0.0.1", relay.port()) {}

  HttpReply call(const RelayTestDevice& device, const std::string& method, const std::string& path,
                 const std::string& token, const RequestBody& body = RequestBody()) const {
    // Takes a fresh time and nonce for each call, so repeating a call does not repeat a signed
    // request.
    SignedParts parts{method, path, body.text, token, RelayTestDevice::now(), randomNonce()};
    return client_.send(method, path, device.headers(parts), body.text);
  }
  // For requests that a test wants to send with headers of its own, such as altered or missing
  // ones.
  const HttpTestClient& client() const { return client_; }

 private:
  HttpTestClient client_;
};

// Throws if the reply body is not JSON, which fails the calling test.
inline nlohmann::json parsed(const HttpReply& reply) { return nlohmann::json::parse(reply.body); }

}  // namespace kv::test
