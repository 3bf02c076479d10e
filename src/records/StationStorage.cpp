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
#include "base/FolderLock.h"
#include "base/FolderTree.h"
#include "base/UserFolders.h"
#include "base/Uuid.h"

namespace kv {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view pairingPrefix = "Kestrovane-Pairing-";

}  // namespace

fs::path StationStorage::root() {
  fs::path data = UserFolders::data();
  createPrivateFolders(data);
  return data / "Kestrovane";
}

fs::path StationStorage::isolatedPairingRoot() {
  fs::path folder =
      fs::temp_directory_path() / (std::string(pairingPrefix) + Uuid::random().upper());
  // mkdir refuses an existing name, so a folder planted in the shared
  // temporary folder is never taken over.
  if (::mkdir(folder.c_str(), 0700) != 0)
    throw std::system_error(errno, std::generic_category(), "isolatedPairingRoot: mkdir");
  if (::chmod(folder.c_str(), 0700) != 0)
    throw std::system_error(errno, std::generic_category(), "isolatedPairingRoot: chmod");
  return folder;
}

void StationStorage::discardAbandonedPairingRoots() {
  try {
    fs::path temporary = fs::temp_directory_path();
    FileDescriptor folder(
        ::open(temporary.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder) return;
    for (const auto& name : FolderTree::names(folder.get())) {
      if (!name.starts_with(pairingPrefix) ||
          !Uuid::parse(std::string_view(name).substr(pairingPrefix.size())))
        continue;
      auto left = FolderLock::claimAbandoned(folder.get(), name, abandonedAge);
      if (!left) continue;
      try {
        FolderTree::remove(folder.get(), name);
      } catch (const std::system_error&) {
        // What stays is tried again by the next run.
      }
    }
  } catch (const std::exception&) {
    // A temporary folder that cannot be listed holds nothing this run can clear.
  }
}

void StationStorage::discardInterruptedInput(const fs::path& root) {
  // Opened without following a link, and everything removed relative to that
  // folder: a link in place of the spool folder must not lead the removal
  // into files elsewhere.
  fs::path spoolPath = root / spoolFolder;
  int spool = ::open(spoolPath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (spool < 0) {
    if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR) return;  // nothing of ours there
    throw std::system_error(errno, std::generic_category(), "discardInterruptedInput: open");
  }
  FileDescriptor open(spool);
  for (const auto& name : FolderTree::names(spool)) {
    auto extension = fs::path(name).extension();
    if (extension == ".spool" || extension == ".tmp") FolderTree::remove(spool, name);
  }
}

}  // namespace kv
