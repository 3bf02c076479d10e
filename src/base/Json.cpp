/*
 * Parses and writes JSON and reads typed values out of it with checks on type and range. A failed
 * check raises a JsonError with the member's path and a short kind of fault, not the offending
 * value. JsonReader looks up members of one object and treats null like an absent member; the
 * jsondetail functions convert single values and build the paths.
 */
#include "base/Json.h"

namespace kv {
namespace {

std::string describe(const std::string& path, const std::string& kind) {
  return path.empty() ? "JSON: " + kind : "JSON member " + path + ": " + kind;
}

// 2^63 and 2^64 are exact in a double; the bounds of int64 and uint64 are not.
constexpr double kTwoTo63 = 9223372036854775808.0;
constexpr double kTwoTo64 = 18446744073709551616.0;

double wholeDouble(const Json& value, const std::string& path) {
  double d = value.get<double>();
  // Infinity and NaN are refused along with fractions: 3.0 passes, 3.5 does not.
  if (!std::isfinite(d) || std::trunc(d) != d) jsondetail::fail(path, "not an integer");
  return d;
}

}  // namespace

// The base class is built first, so describe still sees both strings before they are moved into
// the members.
JsonError::JsonError(std::string where, std::string fault)
    : std::runtime_error(describe(where, fault)), path(std::move(where)), kind(std::move(fault)) {}

Json parseJson(std::string_view text) {
  // Without exceptions: nlohmann's parse errors quote the text near the fault.
  Json json = Json::parse(text.begin(), text.end(), nullptr, false);
  if (json.is_discarded()) throw JsonError("", "malformed JSON");
  return json;
}

std::string dumpJson(const Json& json) {
  // Compact output with non-ASCII text left as it is. Invalid UTF-8 is written as the replacement
  // character, where the default handler would throw.
  return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

namespace jsondetail {

void fail(const std::string& path, const char* kind) {
  throw JsonError(path, kind);
}

std::string memberPath(const std::string& parent, std::string_view key) {
  // At the top level the key stands alone; below it, "a" and "b" give "a.b".
  if (parent.empty()) return std::string(key);
  std::string out = parent;
  out += '.';
  out += key;
  return out;
}

std::string itemPath(const std::string& parent, std::size_t index) {
  // Index 2 of "list" gives "list[2]"; counting starts at 0.
  return parent + "[" + std::to_string(index) + "]";
}

std::int64_t wholeSigned(const Json& value, const std::string& path) {
  // Unsigned comes first because is_number_integer() is true for it too, and reading 2^63 straight
  // as int64 would go wrong unnoticed.
  if (value.is_number_unsigned()) {
    auto n = value.get<std::uint64_t>();
    if (!std::in_range<std::int64_t>(n)) fail(path, "out of range");
    return static_cast<std::int64_t>(n);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  double d = wholeDouble(value, path);
  // -2^63 itself fits and 2^63 does not, hence < on one side and >= on the other. The check must
  // precede the cast, which is undefined outside the range.
  if (d < -kTwoTo63 || d >= kTwoTo63) fail(path, "out of range");
  return static_cast<std::int64_t>(d);
}

std::uint64_t wholeUnsigned(const Json& value, const std::string& path) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    auto n = value.get<std::int64_t>();
    if (n < 0) fail(path, "out of range");
    return static_cast<std::uint64_t>(n);
  }
  double d = wholeDouble(value, path);
  // 1e19 passes here, being below 2^64, but is out of range in wholeSigned.
  if (d < 0 || d >= kTwoTo64) fail(path, "out of range");
  return static_cast<std::uint64_t>(d);
}

std::string readString(const Json& value, const std::string& path) {
  if (!value.is_string()) fail(path, "wrong type");
  return value.get<std::string>();
}

bool readBool(const Json& value, const std::string& path) {
  if (!value.is_boolean()) fail(path, "wrong type");
  return value.get<bool>();
}

double readDouble(const Json& value, const std::string& path) {
  if (!value.is_number()) fail(path, "wrong type");
  return value.get<double>();
}

Bytes readBytes(const Json& value, const std::string& path) {
  if (!value.is_string()) fail(path, "wrong type");
  auto bytes = base64Decode(value.get_ref<const std::string&>());
  if (!bytes) fail(path, "invalid Base64");
  return std::move(*bytes);
}

std::string readUrl(const Json& value, const std::string& path) {
  if (!value.is_string()) fail(path, "wrong type");
  const auto& text = value.get_ref<const std::string&>();
  if (!isAbsoluteUrl(text)) fail(path, "invalid URL");
  return text;
}

}  // namespace jsondetail

JsonReader::JsonReader(const Json& object, std::string path)
    : object_(object), path_(std::move(path)) {
  // Checked once here, so the lookups below can rely on having an object.
  if (!object_.is_object()) jsondetail::fail(path_, "wrong type");
}

bool JsonReader::has(const std::string& key) const {
  return optionalMember(key) != nullptr;
}

void JsonReader::fail(std::string_view key, const char* kind) const {
  jsondetail::fail(memberPath(key), kind);
}

const Json& JsonReader::requiredMember(const std::string& key) const {
  const Json* value = optionalMember(key);
  // fail throws, so the dereference below is reached only with a member found.
  if (!value) fail(key, "missing");
  return *value;
}

const Json* JsonReader::optionalMember(const std::string& key) const {
  auto it = object_.find(key);
  // An explicit null counts as absent: has answers false and requiredMember reports "missing".
  if (it == object_.end() || it->is_null()) return nullptr;
  return &*it;
}

}  // namespace kv
