// Strict JSON reading of untrusted text: parse, then read a record with fields
// of every kind; only JsonError may come out, and its text never holds input.
#include <cstdint>
#include <cstdlib>
#include <regex>
#include <string_view>

#include "base/Json.h"

namespace {

enum class Kind { a, b };
constexpr std::array<kv::JsonEnum<Kind>, 2> kKinds{{{Kind::a, "a"}, {Kind::b, "b"}}};

struct Inner {
  std::int64_t n;
  std::optional<kv::Bytes> bytes;
  static Inner read(const kv::JsonReader& r) { return {r.requiredInt("n"), r.optionalBytes("b")}; }
};

void readRecord(const kv::JsonReader& r) {
  (void)r.optional<std::string>("s");
  (void)r.optionalInt<std::uint16_t>("port");
  (void)r.optionalDouble("d");
  (void)r.optionalBool("f");
  (void)r.optionalUrl("u");
  (void)r.optionalEnum("k", kKinds);
  (void)r.optionalObject("o", Inner::read);
  (void)r.optionalArray("items", Inner::read);
  (void)r.optionalList<std::string>("tags");
  (void)r.requiredBytes("key");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    kv::Json json = kv::parseJson(text);
    (void)kv::dumpJson(json);
    if (json.is_object()) {
      kv::JsonReader reader(json);
      readRecord(reader);
    }
  } catch (const kv::JsonError& e) {
    // The text is made of our own member names, item indexes and fault kinds only.
    static const std::regex path(
        R"((s|port|d|f|u|k|o(\.(n|b))?|items(\[\d+\](\.(n|b))?)?|tags(\[\d+\])?|key)?)");
    static const std::regex kind(
        "missing|wrong type|not an integer|out of range|invalid Base64|"
        "invalid URL|unknown value|malformed JSON");
    if (!std::regex_match(e.path, path) || !std::regex_match(e.kind, kind)) std::abort();
    std::string expected =
        e.path.empty() ? "JSON: " + e.kind : "JSON member " + e.path + ": " + e.kind;
    if (expected != e.what()) std::abort();
  }
  return 0;
}
