// kestrovane: program entry. Each headless mode is chosen by its first argument;
// without one the program prints its usage.
#include <cstdio>
#include <cstring>
#include <string_view>

#include "records/ConnectionVault.h"

namespace {

constexpr const char* usageText =
    "Usage: kestrovane [MODE]\n"
    "\n"
    "Shares a printer between two computers across the internet.\n"
    "\n"
    "Modes:\n"
    "  --help                 print this text\n"
    "  --configure-relays     store the relay enrolment tokens read from standard input\n"
    "                         (a JSON object from relay id to token)\n";

int printUsage(std::FILE* out) {
  std::fputs(usageText, out);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Runs before any mode and ends the process when "--configure-relays" is given.
  kv::ConnectionVault::provisionIfRequested();
  if (argc < 2) return printUsage(stdout);
  std::string_view mode = argv[1];
  if (mode == "--help" || mode == "-h") return printUsage(stdout);
  std::fprintf(stderr, "kestrovane: unknown mode %s\n", argv[1]);
  printUsage(stderr);
  return 2;
}
