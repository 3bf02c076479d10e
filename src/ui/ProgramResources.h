// Where the program finds the files it ships beside itself (the open-source
// notices and the source archive): first "../share/kestrovane" next to the
// executable (an installed tree or the build tree), then "kestrovane" in each
// XDG data folder ($XDG_DATA_HOME, then $XDG_DATA_DIRS). A lookup checks the
// disk every time, so a file that appears or goes is seen at the next one.
//
//   auto notices = ProgramResources::standard().find("ThirdPartyNotices.txt");
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace kv::ui {

class ProgramResources {
 public:
  explicit ProgramResources(std::vector<std::filesystem::path> folders)
      : folders_(std::move(folders)) {}

  // The folders named above, in that order.
  static ProgramResources standard();

  // The first regular file of that name in the folders, if any.
  std::optional<std::filesystem::path> find(std::string_view name) const;
  const std::vector<std::filesystem::path>& folders() const { return folders_; }

 private:
  std::vector<std::filesystem::path> folders_;
};

}  // namespace kv::ui
