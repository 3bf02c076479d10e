// The end of a process that a mode takes over: output checked to have reached
// its reader, and the end itself, at once after flushing standard output and
// standard error (no static destructors run while service threads still work).
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string_view>
#include <system_error>

namespace kv {

// Writes text and flushes it; false (errno set) when it did not reach the
// stream's file (a full disk, a closed pipe).
inline bool writeThrough(std::FILE* out, std::string_view text) {
  return std::fwrite(text.data(), 1, text.size(), out) == text.size() && std::fflush(out) == 0;
}

// After a failed writeThrough: text (which opens the sentence), the system's
// reason and ")." on err.
inline void reportUnwritten(std::FILE* err, const char* text) {
  int error = errno;
  std::fprintf(err, "%s%s).\n", text, std::generic_category().message(error).c_str());
}

[[noreturn]] inline void endProcess(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(status);
}

}  // namespace kv
