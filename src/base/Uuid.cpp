/*
 * Converts between 16 raw bytes and their 36-character text, and makes random ids. parse() alone
 * judges the text: isUuid() asks whether it succeeds, while isCanonicalUuid() also formats the
 * result again and compares, which rejects upper-case digits.
 */
#include "base/Uuid.h"

#include "base/Crypto.h"

namespace kv {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isDashPosition(std::size_t i) {
  return i == 8 || i == 13 || i == 18 || i == 23;
}

std::string format(const std::array<std::uint8_t, 16>& bytes, const char* digits) {
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    // These are byte indexes, not text positions: the dash before byte 4 lands at position 8.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

}  // namespace

std::optional<Uuid> Uuid::parse(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  std::array<std::uint8_t, 16> bytes{};
  std::size_t n = 0;
  for (std::size_t i = 0; i < 36;) {
    if (isDashPosition(i)) {
      if (text[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    // Reading i + 1 stays in range because every group has an even length, so the last pair starts
    // at 34. "7f" gives 7 << 4 | 15 = 127.
    int hi = hexValue(text[i]), lo = hexValue(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes[n++] = static_cast<std::uint8_t>(hi << 4 | lo);
    i += 2;
  }
  return Uuid(bytes);
}

Uuid Uuid::random() {
  Bytes random = randomBytes(16);
  std::array<std::uint8_t, 16> bytes{};
  std::copy(random.begin(), random.end(), bytes.begin());
  // Six bits are fixed and 122 stay random: 0xff becomes 0x4f here and 0xbf in byte 8.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
  return Uuid(bytes);
}

std::string Uuid::lower() const {
  return format(bytes_, "0123456789abcdef");
}
std::string Uuid::upper() const {
  return format(bytes_, "0123456789ABCDEF");
}

bool isUuid(std::string_view text) {
  return Uuid::parse(text).has_value();
}

bool isCanonicalUuid(std::string_view text) {
  auto uuid = Uuid::parse(text);
  return uuid && uuid->lower() == text;
}

}  // namespace kv
