// The relay's command line and the limits it sets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kv::relay {

struct RelayLimits {
  std::size_t maxBody = 4 * 1024 * 1024;  // request bodies
  std::size_t maxRooms = 1000;
  std::size_t maxJobsPerRoom = 64;
  std::uint64_t maxRoomBytes = 1100ull * 1024 * 1024;  // one 1 GiB document fits
  std::uint64_t maxTotalBytes = 4ull * 1024 * 1024 * 1024;
  std::size_t maxEnrolledDevices = 100000;
  std::size_t maxNonces = 1000000;       // nonces remembered in all
  std::size_t maxNoncesPerKey = 100000;  // ... and for one device key
  std::size_t maxConnections = 1024;     // lowered to fit the descriptor limit
  std::size_t maxConnectionsPerAddress = 32;
  std::size_t bodyMemory = 256 * 1024 * 1024;  // request bodies held at once
  std::size_t maxRoomsPerDevice = 50;
};

struct RelayTimes {
  double signalTtl = 120;           // a mailbox's content, from when it was written
  double claimTtl = 86400;          // the claim period of a new room
  double jobTtl = 86400;            // a transfer not taken by the host expires
  double testTtl = 600;             // a connection test, from its request
  std::int64_t replayWindow = 300;  // accepted clock difference of signed requests
  double requestTimeout = 60;       // reading one request and writing its reply
  double idleTimeout = 30;          // keep-alive connection without a request
  double roomIdleTtl = 30 * 86400;  // a claimed room without any call is removed
};

struct RelayOptions {
  std::string host = "127.0.0.1";
  std::uint16_t port = 18770;
  std::string node = "print1";
  std::vector<std::string> enrollmentTokens;
  std::optional<std::string> tlsCert, tlsKey;
  bool testControl = false;
  std::optional<std::string> logFile;
  std::optional<std::string> portFile;
  unsigned threads = 0;  // 0: one per core, at most 8
  RelayLimits limits;
  RelayTimes times;

  // Throws std::invalid_argument with a message for the command line's user.
  static RelayOptions parse(const std::vector<std::string>& arguments);
  static const char* usage();
};

// Reads one token per line; blank lines and lines starting with "#" are skipped.
std::vector<std::string> readTokenFile(const std::string& path);
bool isLoopbackHost(const std::string& host);

}  // namespace kv::relay
