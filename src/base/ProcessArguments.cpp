/*
 * Splits the kernel's NUL-separated argument block anew on each call, with nothing cached, so no
 * set-up call must come first.
 */
#include "base/ProcessArguments.h"

#include <fstream>
#include <iterator>

namespace kv {

std::vector<std::string> processArguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> arguments;
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    arguments.emplace_back(all, start, end - start);
    // Steps over the NUL, so "a\0\0b\0" yields "a", "", "b": empty arguments keep their place.
    start = end + 1;
  }
  return arguments;
}

bool hasProcessArgument(std::string_view name) {
  auto arguments = processArguments();
  // An unreadable command line gives size 0, hence false.
  for (std::size_t i = 1; i < arguments.size(); ++i)
    if (arguments[i] == name) return true;
  return false;
}

}  // namespace kv
