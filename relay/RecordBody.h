// Reads the JSON object a relay call carries as its body. Only the object's
// own members are kept as values; a member that is itself an array or object
// is kept as an empty one of its kind (the calls read only strings, numbers and
// booleans, so such a member is simply of the wrong type) without building its
// contents, so that a large nested body costs no memory. Anything but one
// well-formed object gives nullopt.
//
//   auto body = readRecordBody(request.body);  // before any lock is taken
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace kv::relay {

std::optional<nlohmann::json> readRecordBody(std::string_view body);

}  // namespace kv::relay
