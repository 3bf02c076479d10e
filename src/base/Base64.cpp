/*
 * Turns bytes into padded Base64, unpadded base64url or hexadecimal, and back. The two Base64
 * forms share one encoder and one decoder and differ in the alphabet and the padding passed in.
 * Padding is stripped before the shared decoder runs, which therefore sees digits only. Decoders
 * answer nullopt for bad input instead of skipping characters, and no state is kept between calls.
 */
#include "base/Base64.h"

#include <array>

namespace kv {
namespace {

constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Has 256 entries so that each possible char value is a valid index; -1 marks what is not a digit,
// "=" included.
constexpr std::array<std::int8_t, 256> reverseTable(const char* alphabet) {
  std::array<std::int8_t, 256> table{};
  for (auto& entry : table) entry = -1;
  for (int i = 0; i < 64; ++i)
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  return table;
}
constexpr auto kStandardReverse = reverseTable(kStandard);
constexpr auto kUrlReverse = reverseTable(kUrl);

// Three bytes form a 24-bit number that is cut into four 6-bit digits: 4D 61 6E gives 19, 22, 5,
// 46, in the standard alphabet "TWFu".
std::string encode(ByteView bytes, const char* alphabet, bool pad) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    out += alphabet[(n >> 6) & 63];
    out += alphabet[n & 63];
  }
  std::size_t rest = bytes.size() - i;
  // One byte left needs two digits, the second filled up with four zero bits: 4D gives 19 and 16,
  // so "TQ", then "==" if padded.
  if (rest == 1) {
    std::uint32_t n = bytes[i] << 16;
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    if (pad) out += "==";
  } else if (rest == 2) {
    std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8);
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    out += alphabet[(n >> 6) & 63];
    if (pad) out += '=';
  }
  return out;
}

// Decodes the unpadded body of a Base64 text. A final group of 2 or 3 digits
// must leave its unused bits zero, so that every byte string has exactly one
// accepted spelling.
std::optional<Bytes> decodeBody(std::string_view text, const std::array<std::int8_t, 256>& table) {
  // A single leftover digit carries 6 bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  Bytes out;
  out.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    // The cast matters where char is signed: a byte above 127 would otherwise be a negative index.
    int v = table[static_cast<unsigned char>(c)];
    if (v < 0) return std::nullopt;
    // Old bits simply shift out at the top; at most 12 bits are pending at a time, so 32 are
    // enough.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xff));
    }
  }
  // "TQ" leaves four zero bits and is accepted; "TR" would give the same byte but leaves 0001 and
  // is refused.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string base64Encode(ByteView bytes) {
  return encode(bytes, kStandard, true);
}

std::optional<Bytes> base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  // Any "=" left in the body is misplaced and fails the alphabet check.
  return decodeBody(text.substr(0, text.size() - padding), kStandardReverse);
}

std::string base64UrlEncode(ByteView bytes) {
  return encode(bytes, kUrl, false);
}

// "=" is not in this table, so padded text is refused.
std::optional<Bytes> base64UrlDecode(std::string_view text) {
  return decodeBody(text, kUrlReverse);
}

std::string hexEncode(ByteView bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (auto b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

std::optional<Bytes> hexDecode(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  Bytes out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int hi = hexValue(text[i]), lo = hexValue(text[i + 1]);
    // Checked before the digits are combined, since -1 would spoil the byte.
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
  }
  return out;
}

}  // namespace kv
