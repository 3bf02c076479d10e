// Load on a loopback relay: 50 rooms, each a peer uploading and a host
// downloading 1 MiB blocks at the same time (256 blocks, 256 MiB of document in
// all). Reports failed requests (must be 0), the throughput and the relay's
// peak memory, next to a raw loopback TCP baseline moving the same bytes.
//
//   bench_relay_load [rooms]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "base/Base64.h"
#include "base/Crypto.h"
#include "base/Uuid.h"
#include "bench/BenchUsage.h"
#include "fixtures/HttpTestClient.h"
#include "fixtures/RelayProcess.h"

using kv::test::HttpReply;
using kv::test::HttpTestClient;
using kv::test::RelayProcess;
using nlohmann::json;

namespace {

// Each HTTP request goes through call(), which signs it, sends it and updates two shared atomics,
// one for failures and one for body bytes. main prepares the rooms one after another, zeroes the
// byte counter and then starts two threads per room: a peer that announces, uploads and commits a
// job, and a host that polls until the job is ready, downloads it and compares every block. The
// relay's peak is read and the raw TCP transfer run only after those threads are joined, so the
// two loads do not compete for the machine.
constexpr std::size_t blockBytes = 1048604;  // 1 MiB of document sealed
constexpr int totalBlocks = 256;

// Counts replies other than 200 and also downloaded blocks whose bytes differ, so a refused block
// download adds two.
std::atomic<int> failures{0};
// Request and reply bodies only, without headers; the replies to failed requests are included.
std::atomic<std::uint64_t> movedBytes{0};

struct Device {
  // Must stay declared before publicKey: members are initialised in declaration order, and
  // publicKey is derived from this key.
  kv::Ed25519PrivateKey key = kv::Ed25519PrivateKey::generate();
  std::string publicKey = kv::base64Encode(key.publicKey());
};

// The header values must be the very strings that went into the signed text, so time, nonce and
// body hash are each computed once and used twice. The reply is returned whatever its status;
// callers learn of a failure through the counter.
HttpReply call(const HttpTestClient& client, const Device& device, const std::string& method,
               const std::string& path, const std::string& token, const std::string& body = {}) {
  auto now = std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count());
  // A new nonce per call keeps two otherwise equal requests within one second, such as repeated
  // polls, from having the same signed text.
  std::string nonce = kv::Uuid::random().lower();
  std::string bodyHash = kv::hexDigest(kv::asBytes(body));
  std::string text = "Kestrovane/v2\n" + method + "\n" + path + "\n" + now + "\n" + nonce + "\n" +
                     bodyHash + "\n" + kv::hexDigest(kv::asBytes(token));
  auto reply =
      client.send(method, path,
                  {{"Authorization", "Bearer " + token},
                   {"X-KV-Public-Key", device.publicKey},
                   {"X-KV-Time", now},
                   {"X-KV-Nonce", nonce},
                   {"X-KV-Body-Hash", bodyHash},
                   {"X-KV-Signature", kv::base64Encode(device.key.sign(kv::asBytes(text)))}},
                  body);
  if (reply.status != 200) {
    ++failures;
    std::fprintf(stderr, "%s %s -> %d %s\n", method.c_str(), path.c_str(), reply.status,
                 reply.body.c_str());
  }
  movedBytes += body.size() + reply.body.size();
  return reply;
}

// Constructing a Room generates two key pairs, one per device. Once the load threads run they only
// read it, which is why it has no lock.
struct Room {
  Device host, peer;
  std::string path, hostToken, peerToken, job;
  int blocks = 0;
};

// VmHWM is the kernel's high-water mark of resident memory and covers the process's life so far,
// set-up included. The label is six characters long; stoull skips the blanks after it and stops at
// the unit. The result is 0 if the file or the line is missing.
std::uint64_t peakMemoryKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6));
  }
  return 0;
}

// The same bytes over plain loopback TCP, one connection per room, into a sink.
double rawTcpSeconds(int rooms, std::uint64_t bytesPerRoom) {
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(listener, rooms);
  // The socket was bound with port 0, so the kernel picked a port; getsockname writes it into
  // address, which the sending threads connect to.
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);

  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int i = 0; i < rooms; ++i) {
    // Whichever thread accepts first takes whichever connection is first; this does not matter
    // because all senders send the same amount. The loop ends when the sender closes its side.
    threads.emplace_back([&] {
      int fd = ::accept(listener, nullptr, nullptr);
      std::vector<char> sink(1 << 16);
      while (::recv(fd, sink.data(), sink.size(), 0) > 0) {
      }
      ::close(fd);
    });
    threads.emplace_back([&] {
      int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
      std::vector<char> data(blockBytes, 'x');
      for (std::uint64_t sent = 0; sent < bytesPerRoom; sent += data.size()) {
        ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      }
      ::close(fd);
    });
  }
  // The joins come before the clock is read, so the time includes connecting and the receivers
  // draining everything.
  for (auto& thread : threads) thread.join();
  ::close(listener);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  kv::bench::answerHelp(argc, argv, "bench_relay_load [rooms]");
  int roomCount = argc > 1 ? std::atoi(argv[1]) : 50;
  // Every room's two clients come from 127.0.0.1, each request on its own
  // connection.
  RelayProcess relay({"--max-connections-per-address", "1024"});
  HttpTestClient client("127.0.0.1", relay.port());
  const std::string& enrolment = RelayProcess::testEnrollmentToken();

  std::vector<Room> rooms(roomCount);
  for (int i = 0; i < roomCount; ++i) {
    Room& room = rooms[i];
    // The remainder goes to the first rooms: with 50 rooms, 256 / 50 is 5 and 6 are left over, so
    // 6 rooms get 6 blocks and 44 get 5, which is 36 + 220 = 256.
    room.blocks = totalBlocks / roomCount + (i < totalBlocks % roomCount ? 1 : 0);
    call(client, room.host, "POST", "/v2/devices/enroll", enrolment, "{}");
    auto created = json::parse(call(client, room.host, "POST", "/v2/rooms", enrolment, "{}").body);
    room.path = "/v2/rooms/" + created["room"].get<std::string>();
    room.hostToken = created["hostToken"];
    // The peer has no token yet, so it signs with an empty one and presents the invitation in the
    // body; the reply brings the token for its later calls.
    room.peerToken = json::parse(call(client, room.peer, "POST", room.path + "/claim", "",
                                      json{{"invitation", created["invitation"]}}.dump())
                                     .body)["peerToken"];
    call(client, room.host, "POST", room.path + "/bind", room.hostToken, "{}");
    call(client, room.peer, "POST", room.path + "/bind", room.peerToken, "{}");
    room.job = kv::Uuid::random().lower();
  }
  if (failures) return 1;
  // Drops the set-up traffic, so that the total matches the timed part.
  movedBytes = 0;
  std::uint64_t baseMemory = peakMemoryKiB(relay.pid());

  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (auto& room : rooms) {
    threads.emplace_back([&client, &room] {  // the peer
      std::string jobPath = room.path + "/jobs/" + room.job;
      call(
          client, room.peer, "PUT", jobPath, room.peerToken,
          json{{"ciphertext", "manifest"}, {"size", room.blocks * 1048576}, {"chunks", room.blocks}}
              .dump());
      // The fill byte follows from the block count: 5 blocks give 'f', 6 give 'g'. The host builds
      // its expected block from the same field, so the threads need not exchange data.
      std::string block(blockBytes, static_cast<char>('a' + room.blocks));
      for (int n = 0; n < room.blocks; ++n)
        call(client, room.peer, "PUT", jobPath + "/chunks/" + std::to_string(n), room.peerToken,
             block);
      call(client, room.peer, "POST", jobPath + "/commit", room.peerToken, "{}");
    });
    threads.emplace_back([&client, &room] {  // the host
      std::string jobPath = room.path + "/jobs/" + room.job;
      for (;;) {
        auto list =
            json::parse(call(client, room.host, "GET", room.path + "/jobs", room.hostToken).body);
        // A room has a single job, so the first entry is the one the peer is uploading. The polls
        // themselves pass through call() and count as moved bytes.
        if (!list["jobs"].empty() && list["jobs"][0]["ready"] == 1) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      std::string expected(blockBytes, static_cast<char>('a' + room.blocks));
      for (int n = 0; n < room.blocks; ++n) {
        auto reply = call(client, room.host, "GET", jobPath + "/chunks/" + std::to_string(n),
                          room.hostToken);
        if (reply.body != expected) ++failures;
      }
      call(client, room.host, "PUT", jobPath + "/status", room.hostToken,
           json{{"ciphertext", "report"},
                {"revision", 2},
                {"terminal", false},
                {"received", true},
                {"handedOff", false}}
               .dump());
    });
  }
  for (auto& thread : threads) thread.join();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::uint64_t peak = peakMemoryKiB(relay.pid());
  double documentMiB = totalBlocks * 1.0;
  double movedMB = static_cast<double>(movedBytes.load()) / 1e6;

  // Every room is given the larger share, both ways: with 50 rooms 2 * (5 + 1) = 12 blocks each,
  // 600 in all against the relay's 512. Compare the MB/s figures, not the seconds.
  double rawSeconds = rawTcpSeconds(roomCount, 2ull * (totalBlocks / roomCount + 1) * blockBytes);
  double rawMB = 2.0 * roomCount * (totalBlocks / roomCount + 1) * blockBytes / 1e6;

  std::printf("relay load: %d rooms, %.0f MiB of document up and down, %d failed requests\n",
              roomCount, documentMiB, failures.load());
  std::printf("  relay:   %.2f s, %.0f MB moved, %.0f MB/s\n", seconds, movedMB, movedMB / seconds);
  std::printf("  raw TCP: %.2f s, %.0f MB moved, %.0f MB/s (baseline, no HTTP, no relay)\n",
              rawSeconds, rawMB, rawMB / rawSeconds);
  std::printf("  relay peak memory: %.0f MiB (%.0f MiB before the load)\n", peak / 1024.0,
              baseMemory / 1024.0);
  return failures ? 1 : 0;
}
