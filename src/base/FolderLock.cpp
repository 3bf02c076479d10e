/*
 * Ties a flock to the lifetime of an open folder descriptor. hold waits for a shared lock, while
 * claimAbandoned tries once for an exclusive one, so a claim fails while a holder exists and a new
 * holder waits while a claim lasts. Both wrap the descriptor before locking, so an early exit
 * closes it.
 */
#include "base/FolderLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <system_error>
#include <utility>

namespace kv {

namespace {

constexpr int openFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Seconds since the folder's last change; a change "in the future" (a clock
// set back) counts as none yet.
double secondsSinceChange(const struct stat& info) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // The nanosecond part may be negative: from 8.9 s to 10.2 s gives 2 - 0.7 = 1.3.
  return static_cast<double>(now.tv_sec - info.st_mtim.tv_sec) +
         static_cast<double>(now.tv_nsec - info.st_mtim.tv_nsec) / 1e9;
}

}  // namespace

FolderLock FolderLock::hold(const std::filesystem::path& folder) {
  int fd = ::open(folder.c_str(), openFlags);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "hold folder: open");
  FolderLock lock(fd);
  while (::flock(fd, LOCK_SH) != 0) {
    if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "hold folder");
  }
  return lock;
}

std::optional<FolderLock> FolderLock::claimAbandoned(int parent, const std::string& name,
                                                     std::chrono::seconds minimumAge) {
  int fd = ::openat(parent, name.c_str(), openFlags);
  if (fd < 0) return std::nullopt;
  FolderLock lock(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0 || info.st_uid != ::geteuid()) return std::nullopt;
  if (secondsSinceChange(info) < static_cast<double>(minimumAge.count())) return std::nullopt;
  // LOCK_NB makes a folder in use an immediate "no" instead of a wait.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return std::nullopt;
  return lock;
}

// The source is left with -1, so its destructor does not close the descriptor handed on.
FolderLock::FolderLock(FolderLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FolderLock::~FolderLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the last descriptor lets go of the lock
}

}  // namespace kv
