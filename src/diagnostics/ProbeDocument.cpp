/*
 * Builds the file through one descriptor: the header is written, then the length is set in one
 * call, so the tail reads as zeros without being written. A failed call throws and leaves the
 * partial file in place.
 */
#include "diagnostics/ProbeDocument.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "base/ScopeGuard.h"

namespace kv::ProbeDocument {

static_assert(header.size() == 44);

namespace {

[[noreturn]] void fail(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

void create(const std::filesystem::path& file, std::int64_t size) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) fail("create test document");
  ScopeGuard closeOnFailure([&fd] {
    if (fd >= 0) ::close(fd);
  });
  // A file left by an earlier run keeps its mode through O_TRUNC.
  if (::fchmod(fd, 0600) != 0) fail("protect test document");
  std::size_t written = 0;
  while (written < header.size()) {
    ssize_t n = ::write(fd, header.data() + written, header.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail("write test document");
    written += static_cast<std::size_t>(n);
  }
  // A size below 44 would cut the header, so 10 becomes 44 while 5242880 stays.
  auto length = static_cast<off_t>(std::max<std::int64_t>(size, header.size()));
  if (::ftruncate(fd, length) != 0) fail("extend test document");
  // Cleared before closing, so the guard cannot close the same number again when a failing close
  // throws.
  int closing = fd;
  fd = -1;
  if (::close(closing) != 0) fail("close test document");
}

}  // namespace kv::ProbeDocument
