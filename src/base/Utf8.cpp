#include "base/Utf8.h"

namespace kv::utf8 {
namespace {

// Length of the well-formed sequence at the start of text, or, when it is
// ill-formed, minus the length of its maximal subpart (the bytes that one
// U+FFFD replaces, as Unicode recommends).
int sequenceAt(std::string_view text) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  int length;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return -1;
  }
  for (int i = 1; i < length; ++i) {
    if (static_cast<std::size_t>(i) >= text.size()) return -i;
    unsigned char b = byte(i);
    bool ok = i == 1 ? (b >= low && b <= high) : (b >= 0x80 && b <= 0xBF);
    if (!ok) return -i;
  }
  return length;
}

}  // namespace

bool isValid(std::string_view text) {
  while (!text.empty()) {
    int n = sequenceAt(text);
    if (n < 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string repair(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    int n = sequenceAt(text);
    if (n > 0) {
      out.append(text.substr(0, static_cast<std::size_t>(n)));
    } else {
      out.append("\xEF\xBF\xBD");
      n = -n;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return out;
}

std::string_view cutBytes(std::string_view text, std::size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  // Walk forward rather than step back from the limit, so that ill-formed input
  // is cut between the same units that repair() sees.
  std::size_t end = 0;
  while (end < text.size()) {
    int n = sequenceAt(text.substr(end));
    std::size_t next = end + static_cast<std::size_t>(n < 0 ? -n : n);
    if (next > maxBytes) break;
    end = next;
  }
  return text.substr(0, end);
}

std::string_view cutCodePoints(std::string_view text, std::size_t maxCodePoints) {
  std::size_t end = 0;
  for (std::size_t count = 0; count < maxCodePoints && end < text.size(); ++count) {
    int n = sequenceAt(text.substr(end));
    end += static_cast<std::size_t>(n < 0 ? -n : n);
  }
  return text.substr(0, end);
}

std::size_t countCodePoints(std::string_view text) {
  std::size_t count = 0;
  while (!text.empty()) {
    int n = sequenceAt(text);
    text.remove_prefix(static_cast<std::size_t>(n < 0 ? -n : n));
    ++count;
  }
  return count;
}

}  // namespace kv::utf8
