// The IPP probe mode. Queue form ("--create-probe-queue-only"): creates the
// CUPS probe queue, reports whether CUPS and the programs' printer list show it,
// and ends. Serve form ("--serve-ipp-probe"): runs the IPP probe server on
// 127.0.0.1:18632 in front of "--probe-target" for "--probe-seconds" (1 to
// 1800, default 600), with "--create-probe-queue" also the probe queue, then
// reports the forwarded queries and the refused operations. Marker lines on
// standard output; status 0, or 1 after "PROBE_FAILED".
//
//   IPPProbeController::runCommandIfRequested();   // returns only without its switches
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kv {

class IPPProbeController {
 public:
  static constexpr std::uint16_t probePort = 18632;
  static constexpr const char* probeQueue = "Kestrovane_Canon_Studio_Probe";
  static constexpr const char* probeURI = "ipp://127.0.0.1:18632/ipp/print";
  static constexpr const char* defaultTarget =
      "http://127.0.0.1:18631/printers/Canon_GX6000_series";

  // Returns at once unless "--create-probe-queue-only" or "--serve-ipp-probe"
  // is on the command line; then takes over the process and never returns.
  static void runCommandIfRequested();

  // Names as one list text: ["a", "b \"c\""] (backslash and quote escaped).
  static std::string listText(const std::vector<std::string>& names);
};

}  // namespace kv
