// A Get-Printer-Attributes answer, as our encoder writes it, built attribute
// by attribute for the interface's tests.
//
//   Bytes ipp = IppAttributes().keywords("sides-supported", {"one-sided"}).encoded();
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "records/IPPMessage.h"

namespace kv::test {

// Collects the parts of an IPP response in wire order and turns them into bytes or a reparsed
// message. The constructor opens the printer group last, so whatever the chainable adders append
// lands in that group, in call order.
struct IppAttributes {
  IPPMessage message;
  IppAttributes() {
    // Version 2.0, status 0 (successful-ok) and request id 1, big-endian.
    message.header = {2, 0, 0, 0, 0, 0, 0, 1};
    message.parts.push_back(IPPMessage::Part::delimiter(ipptag::operationGroup));
    message.parts.push_back(
        IPPMessage::Part::attribute(ipptag::charset, "attributes-charset", "utf-8"));
    message.parts.push_back(IPPMessage::Part::delimiter(ipptag::printerGroup));
  }
  IppAttributes& strings(std::uint8_t tag, const std::string& name,
                         const std::vector<std::string>& values) {
    // Only the first value carries the name; IPP reads an empty name as a further value of the
    // attribute before it. An empty list adds nothing.
    for (std::size_t i = 0; i < values.size(); ++i)
      message.parts.push_back(IPPMessage::Part::attribute(tag, i == 0 ? name : "", values[i]));
    return *this;
  }
  IppAttributes& keywords(const std::string& name, const std::vector<std::string>& values) {
    return strings(ipptag::keyword, name, values);
  }
  IppAttributes& integers(const std::string& name, const std::vector<std::int32_t>& values) {
    for (std::size_t i = 0; i < values.size(); ++i) {
      // Unsigned, so negatives shift predictably into big-endian bytes: 300 becomes 00 00 01 2C,
      // -1 becomes FF FF FF FF.
      auto v = static_cast<std::uint32_t>(values[i]);
      Bytes bytes = {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8),
                     std::uint8_t(v)};
      message.parts.push_back(
          IPPMessage::Part::attribute(ipptag::integer, toBytes(i == 0 ? name : ""), bytes));
    }
    return *this;
  }
  IppAttributes& boolean(const std::string& name, bool value) {
    message.parts.push_back(IPPMessage::Part::attribute(ipptag::boolean, toBytes(name),
                                                        Bytes{std::uint8_t(value ? 1 : 0)}));
    return *this;
  }
  Bytes encoded() const { return message.encoded(); }
  // Goes through the encoded bytes, so tests get what the parser reads.
  IPPMessage parsed() const { return IPPMessage::parse(encoded()); }
};

}  // namespace kv::test
