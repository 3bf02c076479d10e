// Text primitives on arbitrary bytes: Base64, hex, UUIDs, URLs, UTF-8 repair
// and cuts, grapheme rules. Checks the invariants each promises.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/Base64.h"
#include "base/UnicodeText.h"
#include "base/Url.h"
#include "base/Utf8.h"
#include "base/Uuid.h"

namespace {
// Aborts rather than using assert, so a broken property still ends the run in builds that define
// NDEBUG.
void check(bool ok) {
  if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  kv::ByteView bytes(data, size);

  // Decoders accept only what the encoder writes.
  if (auto decoded = kv::base64Decode(text)) check(kv::base64Encode(*decoded) == text);
  if (auto decoded = kv::base64UrlDecode(text)) check(kv::base64UrlEncode(*decoded) == text);
  // The opposite direction: any bytes, the empty input included, must survive encoding and
  // decoding unchanged.
  check(kv::base64Decode(kv::base64Encode(bytes)) == kv::Bytes(bytes.begin(), bytes.end()));
  // Each byte takes two digits, so six accepted characters must give three bytes and an odd length
  // can never pass.
  if (auto decoded = kv::hexDecode(text)) check(decoded->size() * 2 == size);
  if (auto uuid = kv::Uuid::parse(text)) check(kv::isCanonicalUuid(uuid->lower()));
  (void)kv::Url::parse(text);

  std::string repaired = kv::utf8::repair(text);
  check(kv::utf8::isValid(repaired));
  // Repair must leave valid text untouched and must change invalid text.
  check(kv::utf8::isValid(text) == (repaired == text));
  // Scales the cuts with the input: seven bytes give a limit of three bytes below, then of one
  // code point.
  std::size_t limit = size / 2;
  auto cut = kv::utf8::cutBytes(repaired, limit);
  check(cut.size() <= limit && kv::utf8::isValid(cut));
  check(kv::utf8::isValid(kv::utf8::cutCodePoints(repaired, limit / 2)));

  std::size_t graphemes = kv::unicode::countGraphemes(text);
  std::string firstFew = kv::unicode::cutGraphemes(text, 3);
  check(kv::unicode::countGraphemes(firstFew) <= 3 &&
        graphemes >= kv::unicode::countGraphemes(firstFew));
  check(!kv::unicode::hasControlOrFormat(kv::unicode::removeControlAndFormat(text)));
  std::string trimmed = kv::unicode::trimWhitespace(text);
  // Trimming twice must equal trimming once, so no whitespace may be left at either end.
  check(kv::unicode::trimWhitespace(trimmed) == trimmed);
  return 0;
}
