/*
 * Decides whether a request was signed by the holder of the device key it names, recently and for
 * the first time. check() reads the headers, compares time and body hash, rebuilds the signed text
 * and tests the Ed25519 signature without changing any state. remember() then records the nonce,
 * which is what stops a second use, so it belongs after a successful check(). verify() runs both
 * in that order, and sweep() passes the clock on to the nonce memory.
 */
#include "relay/RequestVerifier.h"

#include <charconv>

#include "base/Base64.h"
#include "base/Crypto.h"
#include "base/Uuid.h"
#include "relay/RelayTexts.h"

namespace kv::relay {

namespace {

HttpResponse refused(const char* text) {
  return HttpResponse::error(401, text);
}

}  // namespace

// Uses the same number for both limits, so a single key may fill the whole memory.
RequestVerifier::RequestVerifier(std::int64_t windowSeconds, std::size_t maxNonces)
    : RequestVerifier(windowSeconds, maxNonces, maxNonces) {}

RequestVerifier::RequestVerifier(std::int64_t windowSeconds, std::size_t maxNoncesPerKey,
                                 std::size_t maxNonces)
    : window_(windowSeconds), nonces_(windowSeconds, maxNoncesPerKey, maxNonces) {}

std::string RequestVerifier::canonicalText(const std::string& method, const std::string& path,
                                           const std::string& time, const std::string& nonce,
                                           const std::string& bodyHash,
                                           const std::string& tokenHash) {
  // The signer must build exactly these bytes: seven lines in this order, with a line feed after
  // each but the token hash.
  std::string text = "Kestrovane/v2\n";
  for (const std::string* line : {&method, &path, &time, &nonce, &bodyHash}) {
    text += *line;
    text += '\n';
  }
  text += tokenHash;
  return text;
}

bool RequestVerifier::parseTime(const std::string& text, std::int64_t& out) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '-') digits.remove_prefix(1);
  // Eighteen digits always fit into 64 bits, and leave room for adding the window to such a value
  // without overflow.
  if (digits.empty() || digits.size() > 18) return false;
  // Gives each number a single spelling: "0" passes, "007" and "-05" do not.
  if (digits.size() > 1 && digits.front() == '0') return false;
  // Needs its own test, because without the sign it is a plain "0" that passes the rules above.
  if (text == "-0") return false;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && ptr == text.data() + text.size();
}

std::variant<VerifiedDevice, HttpResponse> RequestVerifier::check(const HttpRequest& request,
                                                                  double now) const {
  // The header parser trims trailing white space, so an empty bearer token
  // arrives as the bare word.
  const std::string* authorization = request.header("authorization");
  std::string token;
  if (!authorization) return refused(texts::credentialsMissing);
  if (*authorization == "Bearer") {
    token.clear();
  } else if (authorization->rfind("Bearer ", 0) == 0) {
    token = authorization->substr(7);
  } else {
    return refused(texts::credentialsMissing);
  }

  const std::string* publicKeyText = request.header("x-kv-public-key");
  const std::string* timeText = request.header("x-kv-time");
  const std::string* nonce = request.header("x-kv-nonce");
  const std::string* bodyHash = request.header("x-kv-body-hash");
  const std::string* signatureText = request.header("x-kv-signature");
  if (!publicKeyText || !timeText || !nonce || !bodyHash || !signatureText)
    return refused(texts::signatureMissing);

  auto publicKey = base64Decode(*publicKeyText);
  auto signature = base64Decode(*signatureText);
  std::int64_t time = 0;
  // The lengths are those of a raw Ed25519 key and signature. The time is parsed here, so the
  // comparison below works on a valid number.
  if (!publicKey || publicKey->size() != 32 || !signature || signature->size() != 64 ||
      !parseTime(*timeText, time) || !isUuid(*nonce))
    return refused(texts::signatureInvalid);

  auto clock = static_cast<std::int64_t>(now);
  // Both ends are included: with a window of 60 and a clock of 1000, times from 940 to 1060 pass
  // and 939 is refused.
  if (time < clock - window_ || time > clock + window_) return refused(texts::timeOutsideWindow);

  // The signature covers only the hash header, so this comparison is what ties the body to it. It
  // compares text, so the header must use the same letter case as hexDigest.
  if (*bodyHash != hexDigest(asBytes(request.body))) return refused(texts::bodyHashMismatch);

  // Takes time and nonce as the client wrote them, not as parsed, so the bytes match what was
  // signed. The token enters as its hash.
  std::string text = canonicalText(request.method, request.path, *timeText, *nonce, *bodyHash,
                                   hexDigest(asBytes(token)));
  if (!ed25519Verify(*publicKey, asBytes(text), *signature))
    return refused(texts::signatureInvalid);

  return VerifiedDevice{std::move(*publicKey), std::move(token), *publicKeyText, *nonce, time};
}

// An empty result means the nonce was new and the request may go on. Calling this twice for one
// request would make the second call find its own nonce.
std::optional<HttpResponse> RequestVerifier::remember(const VerifiedDevice& device, double now) {
  switch (nonces_.remember(device.publicKeyText, device.nonce, device.time,
                           static_cast<std::int64_t>(now))) {
    case NonceMemory::Outcome::fresh:
      return std::nullopt;
    case NonceMemory::Outcome::reused:
      return refused(texts::nonceReused);
    case NonceMemory::Outcome::full:
      return HttpResponse::error(503, texts::relayFull);
  }
  return std::nullopt;
}

// Suits a caller with nothing to decide between the two steps; one that must first test
// permissions calls check() and remember() itself. A request that fails check() leaves no nonce
// behind.
std::variant<VerifiedDevice, HttpResponse> RequestVerifier::verify(const HttpRequest& request,
                                                                   double now) {
  auto checked = check(request, now);
  if (auto* device = std::get_if<VerifiedDevice>(&checked)) {
    if (auto refusal = remember(*device, now)) return std::move(*refusal);
  }
  return checked;
}

void RequestVerifier::sweep(double now) {
  nonces_.sweep(static_cast<std::int64_t>(now));
}

}  // namespace kv::relay
