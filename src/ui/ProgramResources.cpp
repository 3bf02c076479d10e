/*
 * Builds an ordered list of folders and looks a file up in it, the earlier folder winning. A place
 * that cannot be determined is left out of the list, not reported as an error.
 */
#include "ui/ProgramResources.h"

#include <cstdlib>
#include <string>
#include <system_error>

#include "base/UserFolders.h"

namespace kv::ui {

namespace {

constexpr char folderName[] = "kestrovane";

// XDG_DATA_DIRS: colon-separated absolute paths; unset or empty means the default.
std::vector<std::filesystem::path> systemDataFolders() {
  const char* value = std::getenv("XDG_DATA_DIRS");
  std::string text = value && *value ? value : "/usr/local/share:/usr/share";
  std::vector<std::filesystem::path> folders;
  std::size_t start = 0;
  // "/a:/b" yields "/a" from 0 to 2 and "/b" from 3 to 5, then start is 6 and the loop ends. A
  // trailing colon gives one empty piece, which is not absolute and is dropped.
  while (start <= text.size()) {
    std::size_t end = text.find(':', start);
    if (end == std::string::npos) end = text.size();
    std::filesystem::path folder = text.substr(start, end - start);
    if (folder.is_absolute()) folders.push_back(folder);
    start = end + 1;
  }
  return folders;
}

}  // namespace

ProgramResources ProgramResources::standard() {
  std::vector<std::filesystem::path> folders;
  std::error_code error;
  std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) {
    // /opt/x/bin/app gives /opt/x/share/kestrovane; the ".." is resolved in the text, without
    // touching the disk.
    folders.push_back((executable.parent_path() / ".." / "share" / folderName).lexically_normal());
  }
  try {
    folders.push_back(UserFolders::data() / folderName);
  } catch (const std::exception&) {
    // No home folder: only the other places.
  }
  for (const auto& folder : systemDataFolders()) folders.push_back(folder / folderName);
  return ProgramResources(std::move(folders));
}

std::optional<std::filesystem::path> ProgramResources::find(std::string_view name) const {
  for (const auto& folder : folders_) {
    std::filesystem::path candidate = folder / name;
    std::error_code error;
    // With the error code, a missing or unreadable folder means "not here" instead of an
    // exception, and the search moves on.
    if (std::filesystem::is_regular_file(candidate, error)) return candidate;
  }
  return std::nullopt;
}

}  // namespace kv::ui
