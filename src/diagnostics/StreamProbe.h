// The transport probe: two headless processes check the whole road of a
// document between two computers without printing anything. The host side
// ("--stream-probe-host") shares a local CUPS queue through a relay, writes the
// invitation code to a file and waits; the peer side ("--stream-probe-peer")
// joins with the code read from standard input, hands a dummy document to its
// engine and waits until it is delivered. Both drive an engine of their own
// (in "transport-probes/<session>/{host,peer}" below the storage root, no
// connection list in the keychain, a throw-away device key) only through the
// probe pass, so a received job is never printed. Each side then deletes the
// job's sealed blocks and writes a small JSON result file; the peer also prints
// it, the host prints "STREAM_HOST_PASS …". A failure prints
// "STREAM_PROBE_FAILED <text>" on standard error; status 0 or 1. SIGTERM or
// SIGINT ends a side through its clean-up: the host withdraws its share, the
// peer deletes its dummy document and its job's sealed blocks. A run clears
// what earlier runs of its side that were killed outright left behind.
//
//   StreamProbe::runIfRequested();   // returns only without its switches
//
// Sources: StreamProbe.cpp (entry, settings, relay list, the result),
// StreamProbeHost.cpp, StreamProbePeer.cpp, ProbeDocument (the dummy document).
#pragma once

#include <asio.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/PrintEngine.h"
#include "records/RelayEndpoints.h"

namespace kv {

class StreamProbe {
 public:
  using Arguments = std::vector<std::string>;         // the program path first
  using Tokens = std::map<std::string, std::string>;  // relay id -> enrolment token

  static constexpr const char* hostSwitch = "--stream-probe-host";
  static constexpr const char* peerSwitch = "--stream-probe-peer";
  static constexpr const char* loopbackRelay = "http://127.0.0.1:18770";
  static constexpr std::int64_t mebibyte = 1048576;
  // Standard input: the host's token object as the relay provisioning reads
  // it; the peer's invitation code with room for blanks around it.
  static constexpr std::size_t hostInputLimit = 8192;
  static constexpr std::size_t peerInputLimit = 65536;

  enum class Side { host, peer };

  // One run as read from the command line before the task starts.
  struct Settings {
    Side side = Side::peer;
    std::string session;  // checked in the task: must be a UUID
    std::string output;
    std::string invitationFile;
    std::string queue;
    std::int64_t payloadSize = 5 * mebibyte;
    bool forceProxy = false;
    Arguments arguments;  // the host reads "--probe-relay" and "--probe-loopback" later
  };

  // Timings and the engine's options. The defaults are the program's; tests
  // and benchmarks shorten the waits through the environment (configured()).
  struct Options {
    double deadline = 1200;                     // each side's wait, wall-clock seconds
    std::chrono::milliseconds pause{300};       // between two probe passes
    std::chrono::milliseconds roomHold{20000};  // host: the room kept after its result
    int input = 0;                              // standard input
    PrintEngineOptions engine;
  };

  // Environment variables that shorten the waits (seconds; never lengthen).
  static constexpr const char* deadlineVariable = "KESTROVANE_PROBE_DEADLINE_SECONDS";
  static constexpr const char* roomHoldVariable = "KESTROVANE_PROBE_ROOM_HOLD_SECONDS";

  // Returns at once unless "--stream-probe-host" or "--stream-probe-peer" is on
  // the command line; then takes over the process and never returns.
  static void runIfRequested();

  // The run's settings, none when neither switch is present. With both, the
  // host side runs.
  static std::optional<Settings> settings(const Arguments& arguments);
  // The payload size for a "--probe-megabytes" text: a signed decimal integer
  // (optional sign, digits only, fitting 64 bits) clamped to 1 to 512 MiB;
  // 5 MiB for anything else.
  static std::int64_t payloadSize(std::string_view text);
  // The program's options: defaults, the STUN server and the shorter waits
  // the environment names.
  static Options configured();

  // The host's relays: with "--probe-loopback" the one loopback relay with the
  // token of "print2"; else the endpoints whose URL host equals
  // "--probe-relay" (all of them when it is empty), each with its own token.
  static std::vector<RelayEnrollment> relayList(const Arguments& arguments, const Tokens& tokens,
                                                const std::vector<RelayEndpoint>& endpoints);
  // The host's standard input as a JSON object of strings; TransferError
  // "Ungültige Einrichtung." for any other form.
  static Tokens tokens(std::string_view input);

  // One side: its lines go to standard output, the failure line to standard
  // error; returns the exit status.
  static asio::awaitable<int> run(Settings settings, Options options);

  // The side's folder below the storage root.
  static std::filesystem::path probeFolder(const std::filesystem::path& storageRoot,
                                           const std::string& session, Side side);
  // The result object, compact with sorted keys; bytes only for the peer.
  static std::string resultText(const StoredPrintJob& job, std::optional<std::int64_t> bytes);

  // Removes the dummy document and the sealed blocks that ended runs of the
  // side left in their probe folders (a run ended by SIGKILL cannot): in
  // each "transport-probes/<session>/<side>" that no running probe holds and
  // that has not changed for StationStorage::abandonedAge. Job files and
  // capability snapshots stay. Never fails.
  static void discardAbandoned(const std::filesystem::path& storageRoot, Side side);

 private:
  // The sides after the common start; each returns only on success.
  static asio::awaitable<void> runHost(Settings settings, Options options,
                                       std::shared_ptr<PrintEngine> engine);
  static asio::awaitable<void> runPeer(Settings settings, Options options,
                                       std::shared_ptr<PrintEngine> engine);
  // Writes line and a line feed to standard output and flushes it: a driver
  // reading a pipe sees each line when it is written.
  static void writeLine(const std::string& line);
  static void writeResult(const std::string& output, const std::string& text);
  // The host's wait and end once its share exists.
  static asio::awaitable<void> hostWithShare(Settings settings, Options options,
                                             std::shared_ptr<PrintEngine> engine, std::string code,
                                             std::string room);
  // Removes the dummy document and the sealed blocks in an open probe folder.
  static void clearLeftovers(int folder);
  static bool pastDeadline(double deadline);
};

}  // namespace kv
