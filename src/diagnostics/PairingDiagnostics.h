// The pairing self-test: two installations pair through a relay and prove that
// a paused share keeps jobs out, without a window and without paper.
//
//   kestrovane --pairing-host-test --queue Q --invitation-file F [--name N] [--seconds S]
//       shares Q paused, writes the invitation code to F, answers connection
//       tests for S seconds (10 to 1800, default 600), then withdraws the share
//   kestrovane --pairing-peer-test      (the invitation code on standard input)
//       joins, checks the share is paused, installs its CUPS queue, runs a
//       sealed connection test and sees its own loopback printer refuse a
//       Create-Job with no job made
//
// Both sides work in a fresh temporary storage root with an engine that keeps
// its connections in memory, report marker lines on standard output and end
// with status 0 (passed) or 1.
//
//   PairingDiagnostics::runIfRequested();   // returns only without its switches
#pragma once

#include <asio.hpp>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/Bytes.h"
#include "base/Clock.h"
#include "diagnostics/DiagnosticMode.h"
#include "diagnostics/DiagnosticText.h"
#include "engine/PrintEngine.h"
#include "records/PrinterCapability.h"

namespace kv {

// What a run of the pairing self-test is given.
struct PairingOptions {
  bool host = false;
  std::string queue;
  std::string name = DiagnosticText::Pairing::shareName;
  std::string invitationFile;
  double runTime = 600;  // seconds, after the seconds rule
  // The run time's rule, the host's pause between probe ticks, its wall
  // clock for the deadline, and the peer's Create-Job time-out.
  DiagnosticMode::SecondsRule seconds{600, 10, 1800};
  std::chrono::milliseconds pause{2000};
  Clock clock;
  std::chrono::milliseconds createJobTimeout{60000};
  PrintEngine::Options engine;
};

class PairingDiagnostics {
 public:
  using Arguments = DiagnosticMode::Arguments;

  static constexpr const char* hostSwitch = "--pairing-host-test";
  static constexpr const char* peerSwitch = "--pairing-peer-test";
  // The peer reads at most this much standard input; a valid code is far shorter.
  static constexpr std::size_t inputLimit = 65536;

  using Options = PairingOptions;

  // Returns at once unless "--pairing-host-test" or "--pairing-peer-test" is
  // on the command line; then takes over the process and never returns.
  static void runIfRequested();

  // The side and the four options as the command line gives them; none
  // without either switch. With both switches, the host.
  static std::optional<Options> options(const Arguments& arguments, Options defaults = {});
  // The host's end: the clock's now plus the run time.
  static double deadline(const Options& options);

  // One whole run of a side in a fresh isolated root, deleted at its end;
  // marker lines go to standard output. Returns the exit status. The peer's
  // input is its standard input as read.
  static asio::awaitable<int> run(Options options, std::string input = {});

  // Standard input up to the limit; more fails with "Ungültiger Verbindungscode.".
  static std::string readInput(int fd);

  // The checks of the peer's results, each throwing its failure.
  static void requirePausedCapability(const std::optional<PrinterCapability>& capability);
  static void requireRefusedCreateJob(ByteView reply);
  // The Create-Job the peer sends its own loopback printer.
  static Bytes createJobRequest(std::uint16_t port);
};

}  // namespace kv
