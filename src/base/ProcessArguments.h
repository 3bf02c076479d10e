// The arguments this process was started with, for switches that any part of
// the program may look for (handlers that run only when their switch is given).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kv {

// All arguments including the program name, read from /proc/self/cmdline;
// empty when that cannot be read.
std::vector<std::string> processArguments();
// True when one argument (at any position after the program name) is exactly name.
bool hasProcessArgument(std::string_view name);

}  // namespace kv
