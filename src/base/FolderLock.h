// A run's hold on the folder it works in, and how a later run tells a folder
// that an ended run left behind from one still in use. The holder keeps a
// shared lock on the folder itself for as long as it runs; the system lets go
// of it when the process ends, however it ends (SIGKILL too). A later run may
// clear a folder that nobody holds, that belongs to this user and that has not
// changed for a while (the while covers the moment between making a folder and
// locking it).
//
//   auto held = FolderLock::hold(folder);                        // for the whole run
//   if (auto left = FolderLock::claimAbandoned(parent, name, 60s))
//     FolderTree::remove(left->descriptor(), "payloads");        // nobody takes it meanwhile
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace kv {

class FolderLock {
 public:
  // Opens the folder (not through a symbolic link) and holds it shared,
  // waiting while a clean-up holds it. Throws std::system_error.
  static FolderLock hold(const std::filesystem::path& folder);

  // The folder name in parent (an open folder), held exclusively, when it is
  // a folder of this user (no link), unchanged for at least minimumAge and
  // held by nobody; none otherwise, also when it cannot be opened.
  static std::optional<FolderLock> claimAbandoned(int parent, const std::string& name,
                                                  std::chrono::seconds minimumAge);

  FolderLock(FolderLock&& other) noexcept;
  FolderLock& operator=(FolderLock&& other) noexcept;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  ~FolderLock();  // lets go

  // The open folder, for work below it.
  int descriptor() const { return fd_; }

 private:
  explicit FolderLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace kv
