// Ends the process at once after flushing standard output and standard error:
// no static destructors run while service threads still work.
#pragma once

#include <unistd.h>

#include <cstdio>

namespace kv {

[[noreturn]] inline void endProcess(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(status);
}

}  // namespace kv
