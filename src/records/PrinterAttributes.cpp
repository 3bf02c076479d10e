/*
 * Derives three things from a printer's IPP attributes: an identifier of its configuration,
 * whether it prints in color, and its supplies. The identifier is a digest over the attributes
 * shapesQueue selects, so changes to others, such as marker levels, leave it as it is.
 */
#include "records/PrinterAttributes.h"

#include <algorithm>

#include "base/Crypto.h"
#include "base/UnicodeText.h"
#include "base/Utf8.h"

namespace kv {

namespace {

// The size test comes first, as the subtraction would otherwise wrap around.
bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool shapesQueue(std::string_view name) {
  return endsWith(name, "-supported") || endsWith(name, "-default") ||
         name == "media-col-database" || name == "printer-make-and-model";
}

// Four bytes, highest first: 300 becomes 00 00 01 2C.
void appendLength(Bytes& out, std::size_t length) {
  auto n = static_cast<std::uint32_t>(length);
  out.push_back(static_cast<std::uint8_t>(n >> 24));
  out.push_back(static_cast<std::uint8_t>(n >> 16));
  out.push_back(static_cast<std::uint8_t>(n >> 8));
  out.push_back(static_cast<std::uint8_t>(n));
}

}  // namespace

std::string PrinterAttributes::configurationID() const {
  Bytes buffer;
  bool taken = false;
  for (const auto& part : message.parts) {
    if (part.isDelimiter()) {
      taken = false;
      continue;
    }
    // In IPP a part with an empty name continues the attribute before it, so taken keeps its value
    // until the next name or delimiter.
    if (!part.name.empty()) taken = shapesQueue(utf8::repair(toString(part.name)));
    if (!taken) continue;
    buffer.push_back(part.tag);
    // The lengths keep field boundaries distinct: "ab" with "c" and "a" with "bc" would otherwise
    // give the same bytes.
    appendLength(buffer, part.name.size());
    buffer.insert(buffer.end(), part.name.begin(), part.name.end());
    appendLength(buffer, part.value.size());
    buffer.insert(buffer.end(), part.value.begin(), part.value.end());
  }
  return hexDigest(buffer);
}

bool PrinterAttributes::color() const {
  auto modes = message.strings("print-color-mode-supported");
  if (std::find(modes.begin(), modes.end(), "color") != modes.end()) return true;
  for (const auto& v : message.values("color-supported")) {
    // An IPP boolean is one byte, 1 for true.
    if (v.value == Bytes{0x01}) return true;
  }
  return false;
}

std::vector<PrinterSupply> PrinterAttributes::supplies() const {
  auto names = message.strings("marker-names");
  auto colors = message.strings("marker-colors");
  auto types = message.strings("marker-types");
  auto levels = message.numbers("marker-levels");
  // The longer list decides, up to 32: four names and six levels give six supplies, the last two
  // called "Füllstand 5" and "Füllstand 6".
  std::size_t count = std::min<std::size_t>(std::max(names.size(), levels.size()), 32);
  std::vector<PrinterSupply> result;
  result.reserve(count);
  for (std::size_t p = 0; p < count; ++p) {
    PrinterSupply supply;
    supply.id = static_cast<std::int64_t>(p);
    supply.name = p < names.size() ? names[p] : "Füllstand " + std::to_string(p + 1);
    if (p < colors.size()) supply.color = colors[p];
    // A missing level becomes -1 and, like any value outside 0 to 100, leaves percent unset.
    std::int32_t level = p < levels.size() ? levels[p] : -1;
    if (level >= 0 && level <= 100) supply.percent = level;
    supply.waste = p < types.size() && types[p].starts_with("waste-");
    result.push_back(std::move(supply));
  }
  return result;
}

std::string PrinterSupply::displayName() const {
  if (waste) {
    std::string trimmed = unicode::trimWhitespace(name);
    std::string upper;
    // Only ASCII letters change, so " mc " is compared as "MC"; a name that does not match is
    // returned untrimmed.
    for (char c : trimmed) upper.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c);
    if (upper == "MC") return "Resttintenbehälter";
  }
  return name;
}

}  // namespace kv
