// The process-wide action that opens the configuration window, set by the
// interface once its menu-bar item has appeared; the reopen behaviour calls it.
#pragma once

#include <functional>

namespace kv::ConfigurationOpener {

// Main thread only.
inline std::function<void()>& open() {
  static std::function<void()> action;
  return action;
}

}  // namespace kv::ConfigurationOpener
