/*
 * Feeds a body through the JSON library's event parser into a small collector, TopLevel, so that
 * no full document tree is ever built. The parser calls one TopLevel method per token, and a false
 * return from one of them ends the parse; the collector's depth counter decides whether a token is
 * stored, skipped or refused.
 */
#include "relay/RecordBody.h"

namespace kv::relay {

namespace {

using nlohmann::json;

// Builds the top level of an object and only counts its way through nested
// values.
class TopLevel {
 public:
  json result = json::object();

  bool null() { return value(nullptr); }
  bool boolean(bool v) { return value(v); }
  bool number_integer(json::number_integer_t v) { return value(v); }
  bool number_unsigned(json::number_unsigned_t v) { return value(v); }
  bool number_float(json::number_float_t v, const json::string_t&) { return value(v); }
  bool string(json::string_t& v) { return value(std::move(v)); }
  bool binary(json::binary_t&) { return false; }
  bool start_object(std::size_t) { return open(json::object()); }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(json::array()); }
  bool end_array() { return close(); }
  bool key(json::string_t& name) {
    // Names deeper down are dropped, so key_ still belongs to the top level when a nested value
    // closes.
    if (depth_ == 1) key_ = std::move(name);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

 private:
  template <class Value>
  bool value(Value&& v) {
    if (depth_ == 0) return false;  // the body is not an object
    // Assignment lets the last of duplicate names win.
    if (depth_ == 1) result[key_] = json(std::forward<Value>(v));
    return true;
  }
  bool open(json empty) {
    if (depth_ == 0) {
      if (!empty.is_object()) return false;
    } else if (depth_ == 1) {
      // For {"a":[1,2],"b":3} this stores a as [], the depth goes to 2 so 1 and 2 are skipped, and
      // b is stored once close() is back at 1.
      result[key_] = std::move(empty);
    }
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }

  std::size_t depth_ = 0;
  json::string_t key_;
};

}  // namespace

std::optional<json> readRecordBody(std::string_view body) {
  // Refuse anything that is not an object at its first byte.
  auto first = body.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos || body[first] != '{') return std::nullopt;
  TopLevel reader;
  // The final true is strict mode: text after the closing brace fails the parse.
  if (!json::sax_parse(body.begin(), body.end(), &reader, json::input_format_t::json, true))
    return std::nullopt;
  return std::move(reader.result);
}

}  // namespace kv::relay
