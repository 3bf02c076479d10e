#include "base/StandardDescriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace kv {

void openClosedStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number: this one, as every lower one is open by now.
    int opened = ::open("/dev/null", O_RDWR);
    if (opened < 0) _exit(1);
    if (opened != fd) {
      if (::dup2(opened, fd) < 0) _exit(1);
      ::close(opened);
    }
  }
}

}  // namespace kv
