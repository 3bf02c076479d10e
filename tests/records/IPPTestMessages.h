// Building IPP messages part by part in tests.
#pragma once

#include <cstdint>
#include <string_view>

#include "records/IPPMessage.h"

namespace kv::test {

// Two's complement with the most significant byte first, the form IPP uses for integers: 631 gives
// 00 00 02 77 and -1 gives FF FF FF FF. The cast to unsigned comes first so that the shifts work
// on plain bits for negative numbers too.
inline Bytes be32(std::int32_t n) {
  auto u = static_cast<std::uint32_t>(n);
  return {static_cast<std::uint8_t>(u >> 24), static_cast<std::uint8_t>(u >> 16),
          static_cast<std::uint8_t>(u >> 8), static_cast<std::uint8_t>(u)};
}

class MessageBuilder {
 public:
  explicit MessageBuilder(Bytes header = {0x02, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x01}) {
    message_.header = std::move(header);
  }
  MessageBuilder& group(std::uint8_t tag) {
    message_.parts.push_back(IPPMessage::Part::delimiter(tag));
    return *this;
  }
  MessageBuilder& raw(std::uint8_t tag, std::string_view name, Bytes value) {
    message_.parts.push_back(IPPMessage::Part::attribute(tag, toBytes(name), std::move(value)));
    return *this;
  }
  MessageBuilder& text(std::uint8_t tag, std::string_view name, std::string_view value) {
    return raw(tag, name, toBytes(value));
  }
  MessageBuilder& keyword(std::string_view name, std::string_view value) {
    return text(ipptag::keyword, name, value);
  }
  MessageBuilder& integer(std::string_view name, std::int32_t value,
                          std::uint8_t tag = ipptag::integer) {
    return raw(tag, name, be32(value));
  }
  MessageBuilder& begin(std::string_view name) { return raw(ipptag::begCollection, name, {}); }
  // A collection member takes two steps: this part carries the member's name as its value, under
  // an empty name, and the value follows with an empty name of its own, as in
  // begin("c").member("m").integer("", 5).end(). The builder does not check that begin and end are
  // paired.
  MessageBuilder& member(std::string_view memberName) {
    return text(ipptag::memberAttrName, "", memberName);
  }
  MessageBuilder& end() { return raw(ipptag::endCollection, "", {}); }
  MessageBuilder& document(std::string_view bytes) {
    message_.document = toBytes(bytes);
    return *this;
  }
  // The reference points into the builder, so it must not outlive it.
  const IPPMessage& message() const { return message_; }
  Bytes bytes() const { return message_.encoded(); }

 private:
  IPPMessage message_;
};

}  // namespace kv::test
