/*
 * Writes data to a hidden temporary file beside the target, flushes it and moves it to its final
 * name. durableWrite and durableWriteNew share writeDurably and differ only in the flag that lets
 * moveIntoPlace replace an existing file. The order write, flush, close, move, flush folder has to
 * stay: with the move ahead of the first flush, a crash could leave an empty or partial file under
 * the final name.
 */
#include "base/DurableWrite.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "base/FolderCreationError.h"

namespace kv {

namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(int error, const char* what) {
  throw std::system_error(error, std::generic_category(), what);
}

// Turns eight random bytes into 16 hexadecimal digits. getrandom may be interrupted or deliver
// less than asked, so the loop runs until all eight are there.
std::string uniqueSuffix() {
  unsigned char bytes[8];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errno, "getrandom");
    }
    got += static_cast<std::size_t>(n);
  }
  std::string text;
  char hex[3];
  for (unsigned char byte : bytes) {
    std::snprintf(hex, sizeof hex, "%02x", byte);
    text += hex;
  }
  return text;
}

void writeAll(int fd, ByteView data) {
  std::size_t done = 0;
  while (done < data.size()) {
    // write may take fewer bytes than asked, so the next round goes on from done; after EINTR
    // nothing was written and the call is repeated.
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errno, "durableWrite: write");
    }
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

void createPrivateFolders(const fs::path& folder) {
  fs::path current;
  for (const auto& part : folder) {
    current /= part;
    // For /a/b the parts are "/", "a" and "b". The root, "." and ".." are joined to the path but
    // not created.
    if (part == current.root_path() || part == "." || part == "..") continue;
    if (::mkdir(current.c_str(), 0700) == 0) {
      // The umask could have taken owner bits away.
      if (::chmod(current.c_str(), 0700) != 0) throw FolderCreationError(errno, current);
      continue;
    }
    // EEXIST also covers a folder that another process made just now. stat follows links, so a
    // link to a folder is accepted, while a file in the way gives ENOTDIR.
    if (errno != EEXIST) throw FolderCreationError(errno, current);
    struct stat info;
    if (::stat(current.c_str(), &info) != 0) throw FolderCreationError(errno, current);
    if (!S_ISDIR(info.st_mode)) throw FolderCreationError(ENOTDIR, current);
  }
}

namespace {

// Moves the finished temporary file to the target's name: replacing whatever
// is there, or only if nothing is (false when the name is taken).
bool moveIntoPlace(const fs::path& temporary, const fs::path& target, bool replace) {
  if (replace) {
    if (::rename(temporary.c_str(), target.c_str()) != 0) fail(errno, "durableWrite: rename");
    return true;
  }
  // Test and move are one step in the kernel; a separate existence check would let two writers
  // both find the name free.
  if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
    return true;
  if (errno == EEXIST) return false;
  if (errno != EINVAL && errno != ENOSYS) fail(errno, "durableWrite: rename");
  // File systems without RENAME_NOREPLACE: a hard link is just as exclusive.
  if (::link(temporary.c_str(), target.c_str()) != 0) {
    if (errno == EEXIST) return false;
    fail(errno, "durableWrite: link");
  }
  ::unlink(temporary.c_str());
  return true;
}

bool writeDurably(ByteView data, const fs::path& target, const DurableWriteOptions& options,
                  bool replace) {
  fs::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  if (target.filename().empty()) fail(EISDIR, "durableWrite");
  createPrivateFolders(folder);

  fs::path temporary;
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    temporary = folder / ("." + target.filename().string() + "." + uniqueSuffix() + ".tmp");
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // Only a taken name is tried again with a new suffix, up to nine names in all (attempt 0 to
    // 8).
    if (fd < 0 && (errno != EEXIST || attempt == 8)) fail(errno, "durableWrite: create");
  }

  // From here on a failure removes the temporary file; the target is untouched
  // until the rename.
  bool renamed = false;
  // Holds references, so it acts on the values fd and renamed have when the scope ends, by return
  // or by exception.
  struct Cleanup {
    int& fd;
    const fs::path& temporary;
    bool& renamed;
    ~Cleanup() {
      if (fd >= 0) ::close(fd);
      if (!renamed) ::unlink(temporary.c_str());
    }
  } cleanup{fd, temporary, renamed};

  // The umask may have cleared owner bits; never more than 0600 at any time.
  if (::fchmod(fd, 0600) != 0) fail(errno, "durableWrite: fchmod");
  writeAll(fd, data);
  if (::fsync(fd) != 0) fail(EIO, "durableWrite: fsync");
  // fd is cleared before closing so that Cleanup cannot close the same number again, when it might
  // belong to another file. On EINTR Linux has already released the descriptor, and the data was
  // flushed above.
  int closing = fd;
  fd = -1;
  if (::close(closing) != 0 && errno != EINTR) fail(EIO, "durableWrite: close");

  if (options.beforeRename) options.beforeRename(temporary);
  if (!moveIntoPlace(temporary, target, replace)) return false;  // Cleanup removes the temporary
  renamed = true;

  // The target has its new content by now; an exception from the folder flush does not undo the
  // move.
  int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFd < 0) return true;  // nothing to flush it through
  int synced = options.syncFolder ? options.syncFolder(folderFd) : ::fsync(folderFd);
  // Saved at once, because close may change errno.
  int error = errno;
  ::close(folderFd);
  if (synced != 0 && error != EINVAL) fail(EIO, "durableWrite: fsync folder");
  return true;
}

}  // namespace

void durableWrite(ByteView data, const fs::path& target, const DurableWriteOptions& options) {
  writeDurably(data, target, options, true);
}

bool durableWriteNew(ByteView data, const fs::path& target, const DurableWriteOptions& options) {
  return writeDurably(data, target, options, false);
}

}  // namespace kv
