// What the views ask of the application's scenes: open one of the single
// windows (opening one that is open brings it to the front; every opening
// also activates the application) or quit.
#pragma once

#include <functional>

namespace kv::ui {

struct SceneActions {
  std::function<void()> openConfiguration;
  std::function<void()> openHistory;
  std::function<void()> openSettings;
  std::function<void()> quit;
};

}  // namespace kv::ui
