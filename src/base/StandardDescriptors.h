// The first step of the program: standard input, output and error must be
// open before anything else is, or the first file or socket the program opens
// takes the number of a closed one (a service manager or a script may start
// the program with "<&-" or ">&-"), and a line meant for standard output
// would go into it.
//
//   int main() { kv::openClosedStandardDescriptors(); ... }
#pragma once

namespace kv {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed; the open
// ones stay as they are. When /dev/null cannot be opened the process ends at
// once with status 1 (nothing could be reported safely).
void openClosedStandardDescriptors();

}  // namespace kv
