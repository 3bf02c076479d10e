// What createPrivateFolders throws: a std::system_error with the system's
// error number that also names the folder that could not be made (the first
// one on the way that failed), in a German text for the user:
// "Der Ordner „/x/y“ lässt sich nicht anlegen (Permission denied)."
//
//   catch (const FolderCreationError& error) { report(error.what()); }
#pragma once

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

namespace kv {

class FolderCreationError : public std::system_error {
 public:
  FolderCreationError(int error, std::filesystem::path folder)
      : std::system_error(error, std::generic_category()),
        folder_(std::move(folder)),
        text_("Der Ordner „" + folder_.string() + "“ lässt sich nicht anlegen (" +
              code().message() + ").") {}

  const std::filesystem::path& folder() const { return folder_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::filesystem::path folder_;
  std::string text_;
};

}  // namespace kv
