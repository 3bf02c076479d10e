#include "records/StationStorage.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/FileDescriptor.h"
#include "base/UserFolders.h"
#include "base/Uuid.h"

namespace kv {

namespace fs = std::filesystem;

fs::path StationStorage::root() {
  fs::path data = UserFolders::data();
  createPrivateFolders(data);
  return data / "Kestrovane";
}

fs::path StationStorage::isolatedPairingRoot() {
  fs::path folder = fs::temp_directory_path() / ("Kestrovane-Pairing-" + Uuid::random().upper());
  // mkdir refuses an existing name, so a folder planted in the shared
  // temporary folder is never taken over.
  if (::mkdir(folder.c_str(), 0700) != 0)
    throw std::system_error(errno, std::generic_category(), "isolatedPairingRoot: mkdir");
  if (::chmod(folder.c_str(), 0700) != 0)
    throw std::system_error(errno, std::generic_category(), "isolatedPairingRoot: chmod");
  return folder;
}

namespace {

[[noreturn]] void failWith(int error, const char* what) {
  throw std::system_error(error, std::generic_category(), what);
}

// The names in an open folder; the descriptor stays open.
std::vector<std::string> namesIn(int folder) {
  int own = ::dup(folder);
  if (own < 0) failWith(errno, "discardInterruptedInput: dup");
  DIR* listing = ::fdopendir(own);
  if (!listing) {
    int error = errno;
    ::close(own);
    failWith(error, "discardInterruptedInput: fdopendir");
  }
  ::rewinddir(listing);
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(listing)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(listing);
  return names;
}

// Removes name in folder; a folder with everything in it, never following a
// symbolic link (a link is removed itself).
void removeAt(int folder, const std::string& name) {
  if (::unlinkat(folder, name.c_str(), 0) == 0 || errno == ENOENT) return;
  if (errno != EISDIR) failWith(errno, "discardInterruptedInput: unlink");
  int inner = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (inner < 0) failWith(errno, "discardInterruptedInput: open");
  FileDescriptor open(inner);
  for (const auto& innerName : namesIn(inner)) removeAt(inner, innerName);
  if (::unlinkat(folder, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
    failWith(errno, "discardInterruptedInput: rmdir");
}

}  // namespace

void StationStorage::discardInterruptedInput(const fs::path& root) {
  // Opened without following a link, and everything removed relative to that
  // folder: a link in place of the spool folder must not lead the removal
  // into files elsewhere.
  fs::path spoolPath = root / spoolFolder;
  int spool = ::open(spoolPath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (spool < 0) {
    if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR) return;  // nothing of ours there
    failWith(errno, "discardInterruptedInput: open");
  }
  FileDescriptor open(spool);
  for (const auto& name : namesIn(spool)) {
    auto extension = fs::path(name).extension();
    if (extension == ".spool" || extension == ".tmp") removeAt(spool, name);
  }
}

}  // namespace kv
