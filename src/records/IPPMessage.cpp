/*
 * Converts between the bytes of an IPP message and a header, a flat list of parts and a trailing
 * document, and builds rewritten messages and replies from them. The list is not grouped by
 * attribute, so code that needs whole attributes walks it in order and carries the last non-empty
 * name forward until a delimiter clears it. Rewrites produce a new list and leave the message
 * unchanged. Whatever is sent goes through one encoder, which writes the end tag and enforces the
 * field limit.
 */
#include "records/IPPMessage.h"

#include <algorithm>

#include "base/Utf8.h"

namespace kv {

namespace {

// The most a two-byte length can express.
constexpr std::size_t maxFieldLength = 0xFFFF;

bool isDelimiterTag(std::uint8_t tag) {
  return tag >= 0x01 && tag <= 0x0F && tag != 0x03;
}

// Writes the length in two bytes, high byte first, then the content: a field of 300 bytes starts
// with 01 2C.
void appendField(Bytes& out, const Bytes& field) {
  if (field.size() > maxFieldLength) throw IPPError::malformed();
  out.push_back(static_cast<std::uint8_t>(field.size() >> 8));
  out.push_back(static_cast<std::uint8_t>(field.size() & 0xFF));
  out.insert(out.end(), field.begin(), field.end());
}

Bytes encode(const Bytes& header, const std::vector<IPPMessage::Part>& parts,
             const Bytes& document) {
  Bytes out;
  // The extra 1 is the end tag. A delimiter takes one byte; an attribute takes its tag, two 2-byte
  // lengths and its contents, so "attributes-charset" with "utf-8" needs 1 + 4 + 18 + 5 = 28.
  std::size_t size = header.size() + 1 + document.size();
  for (const auto& part : parts)
    size += 1 + (part.isDelimiter() ? 0 : 4 + part.name.size() + part.value.size());
  out.reserve(size);
  out.insert(out.end(), header.begin(), header.end());
  for (const auto& part : parts) {
    out.push_back(part.tag);
    if (part.isDelimiter()) continue;
    appendField(out, part.name);
    appendField(out, part.value);
  }
  out.push_back(ipptag::endOfAttributes);
  out.insert(out.end(), document.begin(), document.end());
  return out;
}

// For comparing names only: the original bytes stay in the part and are what gets encoded.
std::string nameText(const Bytes& name) {
  return utf8::repair(toString(name));
}

}  // namespace

IPPMessage IPPMessage::parse(ByteView data) {
  // The shortest message is the 8-byte header plus the end tag. The first byte is the major
  // version.
  if (data.size() < 9 || (data[0] != 1 && data[0] != 2)) throw IPPError::malformed();
  IPPMessage message;
  message.header.assign(data.begin(), data.begin() + 8);
  std::size_t pos = 8;
  auto readField = [&](Bytes& field) {
    // pos never passes the end, so the subtraction cannot wrap, and a length is checked against
    // what remains before anything is copied.
    if (data.size() - pos < 2) throw IPPError::malformed();
    std::size_t length = (std::size_t{data[pos]} << 8) | data[pos + 1];
    pos += 2;
    if (data.size() - pos < length) throw IPPError::malformed();
    field.assign(data.begin() + pos, data.begin() + pos + length);
    pos += length;
  };
  while (pos < data.size()) {
    std::uint8_t tag = data[pos++];
    // The only successful way out; the rest belongs to the document, even bytes that look like
    // tags.
    if (tag == ipptag::endOfAttributes) {
      message.document.assign(data.begin() + pos, data.end());
      return message;
    }
    if (tag == 0x00 || tag == 0x7F) throw IPPError::malformed();
    if (isDelimiterTag(tag)) {
      message.parts.push_back(Part::delimiter(tag));
      continue;
    }
    Part part{Part::Kind::attribute, tag, {}, {}};
    readField(part.name);
    readField(part.value);
    message.parts.push_back(std::move(part));
  }
  // The data ended on a part boundary but without an end tag, so the message is cut short.
  throw IPPError::malformed();
}

Bytes IPPMessage::encoded() const {
  return encode(header, parts, document);
}

// The rule sees the name in force, while the part keeps its own, possibly empty, name. For "sides"
// followed by a part with an empty name, the rule gets "sides" twice, yet the second part stays an
// additional value.
std::vector<IPPMessage::Part> IPPMessage::replacing(const Rule& rule) const {
  std::vector<Part> result;
  result.reserve(parts.size());
  std::string nameInForce;
  for (const auto& part : parts) {
    if (part.isDelimiter()) {
      nameInForce.clear();
      result.push_back(part);
      continue;
    }
    if (!part.name.empty()) nameInForce = nameText(part.name);
    result.push_back(Part::attribute(part.tag, part.name, rule(part.tag, nameInForce, part.value)));
  }
  return result;
}

Bytes IPPMessage::forwardingRequest(std::string_view uri) const {
  // Bytes 2 and 3 hold the operation code, here 0x000B. The length is tested first because header
  // is a public field and need not come from parse().
  if (header.size() < 4 || header[2] != 0x00 || header[3] != 0x0B || !document.empty()) {
    throw IPPError::readOnly();
  }
  Bytes uriBytes = toBytes(uri);
  // Both tag and name must match, so a "printer-uri" value with another tag passes unchanged.
  auto rewritten = replacing([&](std::uint8_t tag, const std::string& name, const Bytes& value) {
    return tag == ipptag::uri && name == "printer-uri" ? uriBytes : value;
  });
  return encode(header, rewritten, {});
}

// Works in two passes: replacing() swaps single values, then the loop drops and alters whole
// attributes, which a rule cannot do because it must return a value for each part.
Bytes IPPMessage::localResponse(std::string_view uri) const {
  const Bytes info = toBytes("Canon · Studio · Kestrovane Test");
  const Bytes printerName = toBytes("Kestrovane_Canon_Studio_Probe");
  const Bytes uriBytes = toBytes(uri);
  auto rewritten = replacing([&](std::uint8_t tag, const std::string& name, const Bytes& value) {
    if (tag == ipptag::textWithoutLanguage && name == "printer-info") return info;
    if (tag == ipptag::nameWithoutLanguage && name == "printer-name") return printerName;
    if (tag == ipptag::uri && name == "printer-uri-supported") return uriBytes;
    return value;
  });
  std::vector<Part> kept;
  kept.reserve(rewritten.size() + 1);
  std::string nameInForce;
  for (auto& part : rewritten) {
    if (part.isDelimiter()) {
      nameInForce.clear();
      kept.push_back(std::move(part));
      continue;
    }
    if (!part.name.empty()) nameInForce = nameText(part.name);
    // Additional values have to go with the named one. Left behind with their empty names, they
    // would become values of the attribute before them.
    if (nameInForce == "operations-supported") continue;
    if (nameInForce == "printer-is-accepting-jobs" && part.tag == ipptag::boolean) {
      part.value = Bytes{0x00};
    }
    kept.push_back(std::move(part));
  }
  // Offers one operation, the code forwardingRequest() accepts, as a 4-byte number. It is added
  // even when the response listed no operations.
  kept.push_back(Part::attribute(ipptag::enumeration, toBytes("operations-supported"),
                                 Bytes{0x00, 0x00, 0x00, 0x0B}));
  return encode(header, kept, document);
}

Bytes IPPMessage::rejection(ByteView request, std::uint16_t status) {
  // Echoes the version and request-id when the request has a whole header; otherwise uses version
  // 2.0 and request-id 1. The status then replaces the operation code: 0x0501 is written as 05 01.
  Bytes header = request.size() >= 8 ? Bytes(request.begin(), request.begin() + 8)
                                     : Bytes{0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01};
  header[2] = static_cast<std::uint8_t>(status >> 8);
  header[3] = static_cast<std::uint8_t>(status & 0xFF);
  std::vector<Part> parts = {
      Part::delimiter(ipptag::operationGroup),
      Part::attribute(ipptag::charset, "attributes-charset", "utf-8"),
      Part::attribute(ipptag::naturalLanguage, "attributes-natural-language", "de"),
      Part::attribute(ipptag::textWithoutLanguage, "status-message",
                      "Kestrovane: Nur Druckereigenschaften, kein Drucken im Integrationstest."),
  };
  return encode(header, parts, {});
}

IPPMessage::Part IPPMessage::attr(std::string_view name, std::string_view value, std::uint8_t tag) {
  return Part::attribute(tag, name, value);
}

IPPMessage::Part IPPMessage::integerAttr(std::string_view name, std::int64_t value,
                                         std::uint8_t tag) {
  // Clamping comes before the narrowing cast, which would otherwise wrap: -5 becomes 0 and
  // 5000000000 becomes 4294967295. The value 300 is sent as 00 00 01 2C.
  auto n = static_cast<std::uint32_t>(std::clamp<std::int64_t>(value, 0, 0xFFFFFFFF));
  return Part::attribute(
      tag, toBytes(name),
      Bytes{static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
            static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
}

IPPMessage::Part IPPMessage::boolean(std::string_view name, bool value) {
  return Part::attribute(ipptag::boolean, toBytes(name), Bytes{std::uint8_t(value ? 1 : 0)});
}

std::optional<std::string> IPPMessage::string(std::string_view name) const {
  for (const auto& part : parts) {
    if (part.isDelimiter() || toString(part.name) != name) continue;
    std::string text = toString(part.value);
    if (!utf8::isValid(text)) return std::nullopt;
    return text;
  }
  return std::nullopt;
}

std::optional<std::uint32_t> IPPMessage::integer(std::string_view name) const {
  for (const auto& part : parts) {
    // A part of the wrong length is passed over and the search goes on, unlike in string(). The
    // tag is not examined.
    if (part.isDelimiter() || part.value.size() != 4 || toString(part.name) != name) continue;
    return (std::uint32_t{part.value[0]} << 24) | (std::uint32_t{part.value[1]} << 16) |
           (std::uint32_t{part.value[2]} << 8) | std::uint32_t{part.value[3]};
  }
  return std::nullopt;
}

Bytes IPPMessage::reply(std::uint16_t status, const std::vector<Part>& attributes,
                        const std::optional<std::string>& message) const {
  Bytes replyHeader = header;
  // Pads a short header with zeros and cuts a longer one, so the status bytes exist and the reply
  // header is exactly 8 bytes.
  replyHeader.resize(8, 0);
  replyHeader[2] = static_cast<std::uint8_t>(status >> 8);
  replyHeader[3] = static_cast<std::uint8_t>(status & 0xFF);
  std::vector<Part> replyParts = {
      Part::delimiter(ipptag::operationGroup),
      Part::attribute(ipptag::charset, "attributes-charset", "utf-8"),
      Part::attribute(ipptag::naturalLanguage, "attributes-natural-language", "en"),
  };
  if (message)
    replyParts.push_back(Part::attribute(ipptag::textWithoutLanguage, "status-message", *message));
  // These follow the operation group directly, so attributes meant for another group must begin
  // with that group's delimiter.
  replyParts.insert(replyParts.end(), attributes.begin(), attributes.end());
  return encode(replyHeader, replyParts, {});
}

std::vector<IPPValue> IPPMessage::values(std::string_view name) const {
  std::vector<IPPValue> result;
  std::string nameInForce;
  long depth = 0;
  for (const auto& part : parts) {
    if (part.isDelimiter()) {
      nameInForce.clear();
      depth = 0;
      continue;
    }
    // Depth is tested before the tag changes it, so an outer begCollection is recorded while its
    // members and its endCollection are not. The name survives the collection, so a second one
    // with an empty name still counts as a further value.
    if (depth == 0) {
      if (!part.name.empty()) nameInForce = nameText(part.name);
      if (nameInForce == name) result.push_back(IPPValue{part.tag, part.value});
    }
    if (part.tag == ipptag::begCollection) ++depth;
    if (part.tag == ipptag::endCollection) --depth;
  }
  return result;
}

std::vector<std::int32_t> IPPMessage::numbers(std::string_view name) const {
  std::vector<std::int32_t> result;
  for (const auto& v : values(name)) {
    if ((v.tag != ipptag::integer && v.tag != ipptag::enumeration) || v.value.size() != 4) continue;
    std::uint32_t n = (std::uint32_t{v.value[0]} << 24) | (std::uint32_t{v.value[1]} << 16) |
                      (std::uint32_t{v.value[2]} << 8) | std::uint32_t{v.value[3]};
    // Reads the bits as signed: FF FF FF FF gives -1 here, where integer() would give 4294967295.
    result.push_back(static_cast<std::int32_t>(n));
  }
  return result;
}

std::vector<std::string> IPPMessage::strings(std::string_view name) const {
  std::vector<std::string> result;
  for (const auto& v : values(name)) {
    switch (v.tag) {
      case ipptag::textWithoutLanguage:
      case ipptag::nameWithoutLanguage:
      case ipptag::keyword:
      case ipptag::uri:
      case ipptag::mimeMediaType: {
        std::string text = toString(v.value);
        // A value that is not UTF-8 is left out without affecting the others, so the result can be
        // shorter than that of values().
        if (utf8::isValid(text)) result.push_back(std::move(text));
        break;
      }
      default:
        break;
    }
  }
  return result;
}

}  // namespace kv
