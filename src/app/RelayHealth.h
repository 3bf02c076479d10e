// What the application model knows about one built-in relay: whether its last
// health check found it, and a short text on the result.
#pragma once

#include <optional>
#include <string>

#include "app/AppText.h"

namespace kv {

struct RelayHealth {
  std::string id;    // the endpoint's id ("print1", "print2"); what its health reply must name
  std::string name;  // a display name; stays empty
  std::string url;   // the endpoint's base URL; empty when none is configured
  bool checking = false;
  std::optional<bool> reachable;  // absent until the first check has ended
  std::string detail = AppText::notYetChecked;

  friend bool operator==(const RelayHealth&, const RelayHealth&) = default;
};

}  // namespace kv
