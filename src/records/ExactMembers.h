// The strict member-set rule of the signed native-destination records: an object
// is read only when its member names are exactly the expected ones, so that
// nothing unsigned or unknown can ride along with a signed record.
#pragma once

#include <algorithm>
#include <initializer_list>
#include <string_view>

#include "base/Json.h"

namespace kv {

// True when json is an object whose member names are exactly names (each once).
inline bool hasExactMembers(const Json& json, std::initializer_list<std::string_view> names) {
  if (!json.is_object() || json.size() != names.size()) return false;
  return std::all_of(names.begin(), names.end(),
                     [&](std::string_view name) { return json.contains(name); });
}

}  // namespace kv
