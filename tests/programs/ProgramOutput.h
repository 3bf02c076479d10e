// Output of the helper programs that tests start as separate processes: one
// line per event on standard output, flushed at once so the test sees it.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>

namespace kv::test {

inline void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// Ends the process at once: these programs own threads of libraries that must
// not run static destructors.
[[noreturn]] inline void fail(const std::string& reason) {
  say("FAILED " + reason);
  _exit(1);
}

}  // namespace kv::test
