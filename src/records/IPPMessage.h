// The one in-memory form of a binary IPP message (request or response). Every
// attribute is kept as raw bytes in wire order, so a message that is parsed and
// encoded again comes out byte for byte the same.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Bytes.h"
#include "records/IPPError.h"

namespace kv {

// Value tags used by the readers and rewrites.
namespace ipptag {
constexpr std::uint8_t operationGroup = 0x01, jobGroup = 0x02, endOfAttributes = 0x03,
                       printerGroup = 0x04;
constexpr std::uint8_t integer = 0x21, boolean = 0x22, enumeration = 0x23, resolution = 0x32,
                       begCollection = 0x34, textWithLanguage = 0x35, nameWithLanguage = 0x36,
                       endCollection = 0x37, textWithoutLanguage = 0x41, nameWithoutLanguage = 0x42,
                       keyword = 0x44, uri = 0x45, charset = 0x47, naturalLanguage = 0x48,
                       mimeMediaType = 0x49, memberAttrName = 0x4A;
}  // namespace ipptag

struct IPPValue {
  std::uint8_t tag = 0;
  Bytes value;
  friend bool operator==(const IPPValue&, const IPPValue&) = default;
};

struct IPPMessage {
  // A group delimiter (tag 0x01..0x0F except 0x03) or one value of an attribute.
  // An attribute part with an empty name is an additional value of the one
  // before it; it is never merged into it.
  struct Part {
    enum class Kind : std::uint8_t { delimiter, attribute };
    Kind kind = Kind::delimiter;
    std::uint8_t tag = 0;
    Bytes name;   // empty for delimiters
    Bytes value;  // empty for delimiters

    static Part delimiter(std::uint8_t tag) { return Part{Kind::delimiter, tag, {}, {}}; }
    static Part attribute(std::uint8_t tag, Bytes name, Bytes value) {
      return Part{Kind::attribute, tag, std::move(name), std::move(value)};
    }
    static Part attribute(std::uint8_t tag, std::string_view name, std::string_view value) {
      return attribute(tag, toBytes(name), toBytes(value));
    }
    bool isDelimiter() const { return kind == Kind::delimiter; }
    friend bool operator==(const Part&, const Part&) = default;
  };

  Bytes header;  // version (2), operation-id or status-code (2), request-id (4)
  std::vector<Part> parts;
  Bytes document;  // everything after the end-of-attributes tag

  // Throws IPPError malformed for anything that is not a whole message.
  static IPPMessage parse(ByteView data);
  // Throws IPPError malformed when a name or value exceeds 65535 bytes.
  Bytes encoded() const;

  // This bare Get-Printer-Attributes request rewritten for another printer URI;
  // IPPError readOnly for anything else.
  Bytes forwardingRequest(std::string_view uri) const;
  // This Get-Printer-Attributes response rewritten to describe the probe's own
  // queue (read-only, not accepting jobs).
  Bytes localResponse(std::string_view uri) const;
  // The fixed error reply to any request bytes, even unparsable ones.
  static Bytes rejection(ByteView request, std::uint16_t status);

  // Attribute parts for replies: a string value; a number clamped to
  // 0..4294967295 as 4 bytes, most significant first; a boolean (tag 0x22).
  static Part attr(std::string_view name, std::string_view value, std::uint8_t tag);
  static Part integerAttr(std::string_view name, std::int64_t value, std::uint8_t tag);
  static Part boolean(std::string_view name, bool value);

  // The value of the first part named exactly name, as UTF-8; absent when
  // there is none or its value is not UTF-8 (later parts are not looked at).
  std::optional<std::string> string(std::string_view name) const;
  // The value of the first part named name whose value is 4 bytes, unsigned,
  // most significant first; absent when none.
  std::optional<std::uint32_t> integer(std::string_view name) const;
  // The response to this request: its version and request-id with the status;
  // an operation group of "attributes-charset" "utf-8",
  // "attributes-natural-language" "en" and the status message when given;
  // then the parts; no document. Throws what encoded() throws.
  Bytes reply(std::uint16_t status, const std::vector<Part>& attributes,
              const std::optional<std::string>& message = std::nullopt) const;

  // Every top-level value of every attribute called name, additional values
  // included; for a collection only its begCollection value.
  std::vector<IPPValue> values(std::string_view name) const;
  // The 4-byte integer and enum values of name.
  std::vector<std::int32_t> numbers(std::string_view name) const;
  // The text, name, keyword, uri and mimeMediaType values of name that are UTF-8.
  std::vector<std::string> strings(std::string_view name) const;

  friend bool operator==(const IPPMessage&, const IPPMessage&) = default;

 private:
  // New parts of the same length and order; rule(tag, name in force, value)
  // gives each attribute's new value.
  using Rule = std::function<Bytes(std::uint8_t, const std::string&, const Bytes&)>;
  std::vector<Part> replacing(const Rule& rule) const;
};

}  // namespace kv
