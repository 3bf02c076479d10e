// The current user's folders as the XDG base-directory rules name them. A
// variable that is unset, empty or not an absolute path is ignored.
#pragma once

#include <filesystem>

namespace kv {

struct UserFolders {
  // $HOME, else the passwd entry's home folder. Throws std::runtime_error (a
  // German text for the user) when neither names one.
  static std::filesystem::path home();
  // $XDG_CONFIG_HOME, else ~/.config.
  static std::filesystem::path config();
  // $XDG_DATA_HOME, else ~/.local/share.
  static std::filesystem::path data();
};

}  // namespace kv
