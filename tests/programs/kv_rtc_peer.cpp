// kv-rtc-peer: one side of a data-channel connection over the peer bridge, for
// tests that run the two sides in two processes (or against another WebRTC
// implementation). Descriptions travel through files as
// {"type":"offer"|"answer","sdp":"…"}.
//
//   kv-rtc-peer --offer|--answer --local-description FILE --remote-description FILE
//               [--stun URI] [--echo] [--send COUNT] [--seed N] [--timeout SECONDS]
//
// Prints OPEN when the channel opens; with --echo sends back every message;
// with --send sends COUNT binary messages of random sizes 1..65536 (from the
// seed), checks that each comes back equal and in order and prints
// "DONE <count> <bytes>". Any failure prints "FAILED <reason>" and exits 1.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "programs/ProgramOutput.h"
#include "transport/DirectBridge.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<unsigned char>;

using kv::test::fail;
using kv::test::say;

struct Options {
  bool offer = false, answer = false, echo = false;
  std::string localFile, remoteFile, stun;
  long count = 0;
  unsigned long seed = 1;
  int timeoutSeconds = 120;
};

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) fail("missing value for " + arg);
      return argv[++i];
    };
    if (arg == "--offer")
      options.offer = true;
    else if (arg == "--answer")
      options.answer = true;
    else if (arg == "--echo")
      options.echo = true;
    else if (arg == "--local-description")
      options.localFile = value();
    else if (arg == "--remote-description")
      options.remoteFile = value();
    else if (arg == "--stun")
      options.stun = value();
    else if (arg == "--send")
      options.count = std::stol(value());
    else if (arg == "--seed")
      options.seed = std::stoul(value());
    else if (arg == "--timeout")
      options.timeoutSeconds = std::stoi(value());
    else
      fail("unknown argument " + arg);
  }
  if (options.offer == options.answer) fail("give exactly one of --offer and --answer");
  if (options.localFile.empty() || options.remoteFile.empty()) fail("description files missing");
  return options;
}

// Written under a temporary name and renamed, so the other side never reads half a file.
void writeDescription(const std::string& path, const std::string& type, const std::string& sdp) {
  std::string temporary = path + ".partial";
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << nlohmann::json{{"type", type}, {"sdp", sdp}}.dump();
    if (!out) fail("cannot write " + temporary);
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) fail("cannot rename " + temporary);
}

std::optional<nlohmann::json> readDescription(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  try {
    return nlohmann::json::parse(text.str());
  } catch (const std::exception&) {
    fail("unreadable remote description");
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options options = parse(argc, argv);
  auto deadline = Clock::now() + std::chrono::seconds(options.timeoutSeconds);
  auto checkTime = [&](const char* what) {
    if (Clock::now() > deadline) fail(std::string("timeout ") + what);
  };
  auto idle = [] { std::this_thread::sleep_for(std::chrono::microseconds(200)); };

  KVPeer* peer = KVPeerCreate(options.stun.c_str(), options.offer ? 1 : 0);
  if (!peer) fail("cannot create peer");

  auto publishLocal = [&] {
    char* description = nullptr;
    while (!(description = KVPeerDescription(peer))) {
      checkTime("gathering");
      idle();
    }
    writeDescription(options.localFile, options.offer ? "offer" : "answer", description);
    KVFreeBytes(description);
  };
  auto applyRemote = [&] {
    std::optional<nlohmann::json> remote;
    while (!(remote = readDescription(options.remoteFile))) {
      checkTime("waiting for the remote description");
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::string sdp = remote->value("sdp", ""), type = remote->value("type", "");
    if (KVPeerSetRemote(peer, sdp.c_str(), type.c_str()) != 0) fail("remote description refused");
  };
  if (options.offer) {
    publishLocal();
    applyRemote();
  } else {
    applyRemote();
    publishLocal();
  }

  auto openDeadline = Clock::now() + std::chrono::seconds(std::min(options.timeoutSeconds, 10));
  while (!KVPeerIsOpen(peer)) {
    if (KVPeerIsFailed(peer)) fail("connection failed before the channel opened");
    if (Clock::now() > openDeadline) fail("channel not open within 10 s");
    idle();
  }
  say("OPEN");

  // Sends one message, waiting while the channel is busy.
  auto send = [&](const Bytes& message) {
    for (;;) {
      int result = KVPeerSend(peer, message.data(), static_cast<int>(message.size()));
      if (result == 0) return;
      if (result < 0) fail("send refused (" + std::to_string(result) + ")");
      if (KVPeerIsFailed(peer)) fail("connection failed while sending");
      checkTime("sending");
      idle();
    }
  };
  auto take = [&]() -> std::optional<Bytes> {
    int length = 0;
    unsigned char* data = KVPeerReceive(peer, &length);
    if (!data) return std::nullopt;
    Bytes message(data, data + length);
    KVFreeBytes(data);
    return message;
  };

  if (options.count > 0) {
    std::mt19937_64 random(options.seed);
    std::uniform_int_distribution<int> sizes(1, 65536);
    std::deque<Bytes> inFlight;
    std::size_t inFlightBytes = 0;
    long sent = 0, confirmed = 0;
    unsigned long long bytes = 0;
    // Keeps the echoes that may queue at our side well under the bridge's cap.
    constexpr std::size_t window = 2 * 1024 * 1024;
    while (confirmed < options.count) {
      bool progress = false;
      while (auto echoed = take()) {
        if (inFlight.empty()) fail("unexpected message");
        if (*echoed != inFlight.front())
          fail("message " + std::to_string(confirmed) + " came back different");
        inFlightBytes -= echoed->size();
        bytes += echoed->size();
        inFlight.pop_front();
        ++confirmed;
        progress = true;
      }
      while (sent < options.count && inFlightBytes < window) {
        Bytes message(static_cast<std::size_t>(sizes(random)));
        for (std::size_t i = 0; i < message.size(); i += 8) {
          auto word = random();
          std::memcpy(message.data() + i, &word, std::min<std::size_t>(8, message.size() - i));
        }
        send(message);
        inFlightBytes += message.size();
        inFlight.push_back(std::move(message));
        ++sent;
        progress = true;
      }
      if (KVPeerIsFailed(peer)) fail("connection failed");
      checkTime("exchanging");
      if (!progress) idle();
    }
    say("DONE " + std::to_string(confirmed) + " " + std::to_string(bytes));
    KVPeerDestroy(peer);
    return 0;
  }

  // Echo (or just stay open) until the connection ends.
  for (;;) {
    bool progress = false;
    while (auto message = take()) {
      if (options.echo) send(*message);
      progress = true;
    }
    if (KVPeerIsFailed(peer)) fail("connection closed");
    checkTime("echoing");
    if (!progress) idle();
  }
}
