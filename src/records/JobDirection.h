// Whether a stored job went out from this computer or came in. The JSON form
// is the case name.
#pragma once

#include <optional>
#include <string_view>

namespace kv {

enum class JobDirection {
  incoming,  // came from the other computer (this one hosts the room)
  outgoing,  // went out from this computer (this one is the room's peer)
  unknown,
};

std::string_view toString(JobDirection direction);
// The case whose name equals text exactly; nullopt for any other text.
std::optional<JobDirection> jobDirectionFromString(std::string_view text);

}  // namespace kv
