// Strict reading and writing of records as JSON over nlohmann::json.
//
// Rules: a required member that is missing, null or of the wrong type fails;
// an optional member that is missing or null is absent, and an absent optional
// is not written; integers with a fraction fail (a whole number written as 3.0
// or 1e3 is read as that integer); byte fields are strict Base64; URL fields
// hold an absolute URL; unknown enumeration texts fail. Members a reader does
// not ask for are ignored. Errors name the member path and the kind of fault
// and never quote the input (records carry keys and tokens).
//
//   JsonReader r(json);              // json must be an object, else JsonError
//   auto id   = r.required<std::string>("id");
//   auto port = r.requiredInt<std::uint16_t>("localPort");   // range checked
//   auto key  = r.requiredBytes("key");
//   auto note = r.optional<std::string>("note");
//   auto role = r.requiredEnum("role", kRoleNames);          // std::span of JsonEnum<Role>
//   auto opts = r.requiredObject("options", [](JsonReader& sub) { return PrintOptions::read(sub);
//   }); auto jobs = r.requiredArray("jobs", [](JsonReader& item) { return Job::read(item); });
//
//   JsonWriter w;
//   w.set("id", id).set("localPort", port).set("key", key)   // Bytes -> Base64
//    .setOptional("note", note).setEnum("role", role, kRoleNames)
//    .set("options", opts.toJson());
//   std::string text = dumpJson(w.json());
#pragma once

#include <array>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/Base64.h"
#include "base/Bytes.h"
#include "base/Url.h"

namespace kv {

using Json = nlohmann::json;

struct JsonError : std::runtime_error {
  // path like "job.options.copies" or "items[3].id", kind like "missing",
  // "wrong type", "not an integer", "out of range", "invalid Base64",
  // "invalid URL", "unknown value", "malformed JSON".
  JsonError(std::string path, std::string kind);
  std::string path, kind;
};

// Parses text; on a syntax error (or text that is not UTF-8) throws
// JsonError("", "malformed JSON") without quoting the input.
Json parseJson(std::string_view text);
// Compact text. Never throws: text that is not UTF-8 is written with U+FFFD.
std::string dumpJson(const Json& json);

// One case of an enumeration and its JSON text; a table is a span of these.
template <class E>
struct JsonEnum {
  E value;
  std::string_view text;
};

template <class E>
std::optional<E> jsonEnumValue(std::span<const JsonEnum<E>> table, std::string_view text) {
  for (const auto& entry : table)
    if (entry.text == text) return entry.value;
  return std::nullopt;
}
// Throws std::logic_error for a value missing from the table (a program fault).
template <class E>
std::string_view jsonEnumText(std::span<const JsonEnum<E>> table, E value) {
  for (const auto& entry : table)
    if (entry.value == value) return entry.text;
  throw std::logic_error("enumeration value missing from its JSON table");
}

namespace jsondetail {

template <class T>
concept Integer = std::integral<T> && !std::same_as<T, bool>;

[[noreturn]] void fail(const std::string& path, const char* kind);
std::string memberPath(const std::string& parent, std::string_view key);
std::string itemPath(const std::string& parent, std::size_t index);
std::int64_t wholeSigned(const Json& value, const std::string& path);
std::uint64_t wholeUnsigned(const Json& value, const std::string& path);

template <Integer I>
I readInt(const Json& value, const std::string& path) {
  if (!value.is_number()) fail(path, "wrong type");
  if constexpr (std::is_signed_v<I>) {
    std::int64_t n = wholeSigned(value, path);
    if (!std::in_range<I>(n)) fail(path, "out of range");
    return static_cast<I>(n);
  } else {
    std::uint64_t n = wholeUnsigned(value, path);
    if (!std::in_range<I>(n)) fail(path, "out of range");
    return static_cast<I>(n);
  }
}

std::string readString(const Json& value, const std::string& path);
bool readBool(const Json& value, const std::string& path);
double readDouble(const Json& value, const std::string& path);
Bytes readBytes(const Json& value, const std::string& path);
std::string readUrl(const Json& value, const std::string& path);

// The scalar kinds a record holds: text, Bool, integers, numbers, bytes.
template <class T>
T readValue(const Json& value, const std::string& path) {
  if constexpr (std::same_as<T, std::string>) {
    return readString(value, path);
  } else if constexpr (std::same_as<T, bool>) {
    return readBool(value, path);
  } else if constexpr (Integer<T>) {
    return readInt<T>(value, path);
  } else if constexpr (std::floating_point<T>) {
    return static_cast<T>(readDouble(value, path));
  } else if constexpr (std::same_as<T, Bytes>) {
    return readBytes(value, path);
  } else {
    static_assert(!sizeof(T), "no JSON reading for this type");
  }
}

}  // namespace jsondetail

class JsonReader {
 public:
  // Throws JsonError(path, "wrong type") unless object is a JSON object.
  explicit JsonReader(const Json& object, std::string path = "");
  // The reader keeps a reference: a temporary would dangle.
  explicit JsonReader(Json&& object, std::string path = "") = delete;

  const std::string& path() const { return path_; }
  const Json& json() const { return object_; }
  bool has(const std::string& key) const;  // present and not null
  // The path of a member for error texts ("options.copies").
  std::string memberPath(std::string_view key) const { return jsondetail::memberPath(path_, key); }
  // For checks of a record's own (a wrong length, an unsupported version):
  // throws JsonError(memberPath(key), kind).
  [[noreturn]] void fail(std::string_view key, const char* kind) const;

  // T is std::string, bool, an integer type (range checked), double or Bytes
  // (strict Base64).
  template <class T>
  T required(const std::string& key) const {
    return jsondetail::readValue<T>(requiredMember(key), memberPath(key));
  }
  template <class T>
  std::optional<T> optional(const std::string& key) const {
    const Json* value = optionalMember(key);
    if (!value) return std::nullopt;
    return jsondetail::readValue<T>(*value, memberPath(key));
  }

  std::string requiredString(const std::string& key) const { return required<std::string>(key); }
  std::optional<std::string> optionalString(const std::string& key) const {
    return optional<std::string>(key);
  }
  bool requiredBool(const std::string& key) const { return required<bool>(key); }
  std::optional<bool> optionalBool(const std::string& key) const { return optional<bool>(key); }
  double requiredDouble(const std::string& key) const { return required<double>(key); }
  std::optional<double> optionalDouble(const std::string& key) const {
    return optional<double>(key);
  }
  template <jsondetail::Integer I = std::int64_t>
  I requiredInt(const std::string& key) const {
    return required<I>(key);
  }
  template <jsondetail::Integer I = std::int64_t>
  std::optional<I> optionalInt(const std::string& key) const {
    return optional<I>(key);
  }
  Bytes requiredBytes(const std::string& key) const { return required<Bytes>(key); }
  std::optional<Bytes> optionalBytes(const std::string& key) const { return optional<Bytes>(key); }

  // An absolute URL (see Url::parse), returned as written.
  std::string requiredUrl(const std::string& key) const {
    return jsondetail::readUrl(requiredMember(key), memberPath(key));
  }
  std::optional<std::string> optionalUrl(const std::string& key) const {
    const Json* value = optionalMember(key);
    if (!value) return std::nullopt;
    return jsondetail::readUrl(*value, memberPath(key));
  }

  template <class E>
  E requiredEnum(const std::string& key, std::span<const JsonEnum<E>> table) const {
    return readEnum(requiredMember(key), key, table);
  }
  template <class E>
  std::optional<E> optionalEnum(const std::string& key, std::span<const JsonEnum<E>> table) const {
    const Json* value = optionalMember(key);
    if (!value) return std::nullopt;
    return readEnum(*value, key, table);
  }
  // Tables are usually std::arrays; these spare the caller the span.
  template <class E, std::size_t N>
  E requiredEnum(const std::string& key, const std::array<JsonEnum<E>, N>& table) const {
    return requiredEnum(key, std::span<const JsonEnum<E>>(table));
  }
  template <class E, std::size_t N>
  std::optional<E> optionalEnum(const std::string& key,
                                const std::array<JsonEnum<E>, N>& table) const {
    return optionalEnum(key, std::span<const JsonEnum<E>>(table));
  }

  // A nested record: read is called with a reader of the member's object.
  template <class F>
  auto requiredObject(const std::string& key, F&& read) const {
    JsonReader sub(requiredMember(key), memberPath(key));
    return read(sub);
  }
  template <class F>
  auto optionalObject(const std::string& key, F&& read) const
      -> std::optional<std::decay_t<std::invoke_result_t<F&, JsonReader&>>> {
    const Json* value = optionalMember(key);
    if (!value) return std::nullopt;
    JsonReader sub(*value, memberPath(key));
    return read(sub);
  }

  // An array of records: readItem is called with a reader of each item's object.
  template <class F>
  auto requiredArray(const std::string& key, F&& readItem) const {
    return readArray(requiredMember(key), memberPath(key), readItem);
  }
  template <class F>
  auto optionalArray(const std::string& key, F&& readItem) const
      -> std::optional<std::vector<std::decay_t<std::invoke_result_t<F&, JsonReader&>>>> {
    const Json* value = optionalMember(key);
    if (!value) return std::nullopt;
    return readArray(*value, memberPath(key), readItem);
  }

  // An array of scalars (the kinds of required<T>).
  template <class T>
  std::vector<T> requiredList(const std::string& key) const {
    return readList<T>(requiredMember(key), memberPath(key));
  }
  template <class T>
  std::optional<std::vector<T>> optionalList(const std::string& key) const {
    const Json* value = optionalMember(key);
    if (!value) return std::nullopt;
    return readList<T>(*value, memberPath(key));
  }

  // An array of records at any level (a list stored as a top-level array).
  template <class F>
  static auto readArray(const Json& array, const std::string& path, F&& readItem)
      -> std::vector<std::decay_t<std::invoke_result_t<F&, JsonReader&>>> {
    if (!array.is_array()) jsondetail::fail(path, "wrong type");
    std::vector<std::decay_t<std::invoke_result_t<F&, JsonReader&>>> out;
    out.reserve(array.size());
    for (std::size_t i = 0; i < array.size(); ++i) {
      JsonReader item(array[i], jsondetail::itemPath(path, i));
      out.push_back(readItem(item));
    }
    return out;
  }

 private:
  const Json& requiredMember(const std::string& key) const;
  const Json* optionalMember(const std::string& key) const;  // null when absent

  template <class E>
  E readEnum(const Json& value, const std::string& key, std::span<const JsonEnum<E>> table) const {
    std::string text = jsondetail::readString(value, memberPath(key));
    auto found = jsonEnumValue(table, text);
    if (!found) fail(key, "unknown value");
    return *found;
  }

  template <class T>
  static std::vector<T> readList(const Json& array, const std::string& path) {
    if (!array.is_array()) jsondetail::fail(path, "wrong type");
    std::vector<T> out;
    out.reserve(array.size());
    for (std::size_t i = 0; i < array.size(); ++i)
      out.push_back(jsondetail::readValue<T>(array[i], jsondetail::itemPath(path, i)));
    return out;
  }

  const Json& object_;
  std::string path_;
};

// Parses text and reads it as one record; all or nothing.
template <class F>
auto readJson(std::string_view text, F&& read) {
  Json json = parseJson(text);
  JsonReader reader(json);
  return read(reader);
}

// Builds one JSON object. Bytes go out as Base64; absent optionals are left out.
class JsonWriter {
 public:
  JsonWriter() : object_(Json::object()) {}

  // T: text (std::string, std::string_view, const char*), bool, an integer,
  // a floating-point number, Bytes or ByteView, or a Json (a nested record or array).
  template <class T>
  JsonWriter& set(const std::string& key, const T& value) {
    object_[key] = toJson(value);
    return *this;
  }
  template <class T>
  JsonWriter& setOptional(const std::string& key, const std::optional<T>& value) {
    if (value) set(key, *value);
    return *this;
  }
  template <class E, class Table>
  JsonWriter& setEnum(const std::string& key, E value, const Table& table) {
    object_[key] = std::string(jsonEnumText(std::span<const JsonEnum<E>>(table), value));
    return *this;
  }
  template <class E, class Table>
  JsonWriter& setOptionalEnum(const std::string& key, const std::optional<E>& value,
                              const Table& table) {
    if (value) setEnum(key, *value, table);
    return *this;
  }
  // An array made by writing each item (write returns a Json).
  template <class Range, class F>
  JsonWriter& setArray(const std::string& key, const Range& items, F&& write) {
    Json array = Json::array();
    for (const auto& item : items) array.push_back(write(item));
    object_[key] = std::move(array);
    return *this;
  }

  const Json& json() const& { return object_; }
  Json json() && { return std::move(object_); }

  template <class T>
  static Json toJson(const T& value) {
    if constexpr (std::same_as<T, Bytes> || std::same_as<T, ByteView>) {
      return base64Encode(value);
    } else if constexpr (std::same_as<T, Json>) {
      return value;
    } else if constexpr (std::same_as<T, bool> || std::integral<T> || std::floating_point<T>) {
      return value;
    } else if constexpr (std::convertible_to<const T&, std::string_view>) {
      return std::string(std::string_view(value));
    } else {
      static_assert(!sizeof(T), "no JSON writing for this type");
    }
  }

 private:
  Json object_;
};

}  // namespace kv
