// "--diagnose-printers": the local printer list, the program's own queues
// included, as one pretty-printed JSON array with sorted keys on standard
// output, then a line feed in a second write.
#pragma once

#include <cstdio>

namespace kv::PrinterListing {

inline constexpr const char* option = "--diagnose-printers";

// Writes the listing; on failure nothing goes to out, the failure's message
// and a line feed go to err. Returns the exit status (0 or 1).
int write(std::FILE* out, std::FILE* err);

// When the switch is present: writes the listing and ends the process with
// its status. Otherwise returns at once.
void runIfRequested();

}  // namespace kv::PrinterListing
