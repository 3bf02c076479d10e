#include "records/StationStorage.h"

#include <sys/stat.h>

#include <system_error>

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

void StationStorage::discardInterruptedInput(const fs::path& root) {
  fs::path spool = root / spoolFolder;
  if (!fs::exists(fs::symlink_status(spool))) return;
  for (const auto& entry : fs::directory_iterator(spool)) {
    auto extension = entry.path().extension();
    if (extension == ".spool" || extension == ".tmp") fs::remove_all(entry.path());
  }
}

}  // namespace kv
