/*
 * Lists and deletes entries relative to open folder descriptors. remove tries a plain unlink first
 * and opens the name only when that reports a folder; it then empties the folder through names and
 * itself before removing the entry. One descriptor stays open per level of depth.
 */
#include "base/FolderTree.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <system_error>

#include "base/FileDescriptor.h"

namespace kv::FolderTree {

namespace {

[[noreturn]] void failWith(int error, const char* what) {
  throw std::system_error(error, std::generic_category(), what);
}

}  // namespace

std::vector<std::string> names(int folder) {
  // closedir also closes the descriptor it was given, so the listing gets a duplicate. That
  // duplicate shares its read position with the caller's, hence the rewind.
  int own = ::dup(folder);
  if (own < 0) failWith(errno, "folder names: dup");
  DIR* listing = ::fdopendir(own);
  if (!listing) {
    int error = errno;
    ::close(own);
    failWith(error, "folder names: fdopendir");
  }
  ::rewinddir(listing);
  std::vector<std::string> entries;
  while (dirent* entry = ::readdir(listing)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") entries.emplace_back(name);
  }
  ::closedir(listing);
  return entries;
}

void remove(int folder, const std::string& name) {
  if (::unlinkat(folder, name.c_str(), 0) == 0 || errno == ENOENT) return;
  if (errno != EISDIR) failWith(errno, "remove: unlink");
  int inner = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (inner < 0) {
    if (errno == ENOENT) return;
    failWith(errno, "remove: open");
  }
  FileDescriptor open(inner);
  // names returns a finished list, so deleting does not disturb a running directory read.
  for (const auto& innerName : names(inner)) remove(inner, innerName);
  if (::unlinkat(folder, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
    failWith(errno, "remove: rmdir");
}

}  // namespace kv::FolderTree
