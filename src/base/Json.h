// Strict reading and writing of records as JSON over nlohmann::json.
//
// Rules: a required member that is missing, null or of the wrong type fails;
// an optional member that is missing or null is absent, and an absent optional
// is not written; integers with a fraction fail; byte fields are strict
// Base64; unknown enumeration texts fail. Errors name the member path and the
// kind of fault and never quote the input (records carry keys and tokens).
//
//   JsonReader r(json);              // json must be an object, else JsonError
//   auto id   = r.required<std::string>("id");
//   auto port = r.requiredInt<std::uint16_t>("localPort");   // range checked
//   auto key  = r.requiredBytes("key");
//   auto note = r.optional<std::string>("note");
//   auto opts = r.requiredObject("options", [](JsonReader& sub) { return PrintOptions::read(sub); });
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>

#include "base/Bytes.h"

namespace kv {

using Json = nlohmann::json;

struct JsonError : std::runtime_error {
  // path like "job.options.copies", kind like "missing", "wrong type",
  // "not an integer", "out of range", "invalid Base64", "unknown value".
  JsonError(std::string path, std::string kind);
  std::string path, kind;
};

// Parses text; on a syntax error throws JsonError("", "malformed JSON") without
// quoting the input.
Json parseJson(std::string_view text);

class JsonReader {
 public:
  explicit JsonReader(const Json& object, std::string path = "");
  const std::string& path() const;
  bool has(const std::string& key) const;  // present and not null
  // ... typed required/optional readers (see the implementation).
};

}  // namespace kv
