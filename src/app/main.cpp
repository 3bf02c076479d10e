// kestrovane: program entry. Handlers that own a switch run first and take the
// process when their switch is anywhere on the command line; without one the
// program prints its usage.
#include <cstdio>
#include <cstring>
#include <string_view>

#include "diagnostics/IPPProbeController.h"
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
    "                         (a JSON object from relay id to token)\n"
    "  --create-probe-queue-only\n"
    "                         create the CUPS probe queue and report what CUPS shows\n"
    "  --serve-ipp-probe [--probe-target URL] [--probe-seconds N] [--create-probe-queue]\n"
    "                         serve a printer's attributes read-only on 127.0.0.1:18632\n";

int printUsage(std::FILE* out) {
  std::fputs(usageText, out);
  return 0;
}

// The diagnostic modes in their fixed order; the first whose switch is present
// takes over the process and never returns. Still to come, in this order before
// the IPP probe: the pairing self-test, the single test page, the transport probe.
void offerDiagnosticModes() {
  kv::IPPProbeController::runCommandIfRequested();
}

}  // namespace

int main(int argc, char** argv) {
  // Runs before any mode and ends the process when "--configure-relays" is given.
  kv::ConnectionVault::provisionIfRequested();
  offerDiagnosticModes();
  if (argc < 2) return printUsage(stdout);
  std::string_view mode = argv[1];
  if (mode == "--help" || mode == "-h") return printUsage(stdout);
  std::fprintf(stderr, "kestrovane: unknown mode %s\n", argv[1]);
  printUsage(stderr);
  return 2;
}
