// Throughput of the direct transport: a 256 MiB document through
// DirectTransport::send (manifest, 256 sealed blocks in fragments, one ack per
// block, the host storing each block durably and verifying the document), next
// to the raw data channel measured in the same run (65536-byte messages pushed
// as fast as the channel takes them). Both run between two peers in this
// process, signalling through a real kestrovane-relay.
//
//   bench_direct_transport [SIZE_MIB]
//
// As root it re-runs itself in a private network namespace (tests/fixtures/
// netns-run); elsewhere ICE uses loopback candidates. The folders are made in
// $TMPDIR (default /tmp): on a disk every stored block costs two flushes, on
// /dev/shm only the transport and the block's authentication remain.
//
// Besides the figures it prints where a block's time goes (medians over the
// blocks, from the frames both sides see): the data frames' way from the peer
// to the host, the host storing the block and sending its acknowledgement, the
// acknowledgement's way back, and the peer starting the next block.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/Runtime.h"
#include "bench/BenchUsage.h"
#include "fixtures/FixtureProcess.h"
#include "fixtures/NetworkNamespace.h"
#include "fixtures/RelayProcess.h"
#include "fixtures/TempFolder.h"
#include "records/VaultTestSupport.h"
#include "transport/DirectBridge.h"
#include "transport/DirectTestStation.h"
#include "transport/DirectTestSupport.h"
#include "transport/DirectTransport.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

namespace {

double seconds(Steady::duration d) {
  return std::chrono::duration<double>(d).count();
}

std::string waitDescription(KVPeer* peer) {
  for (int i = 0; i < 1000; ++i) {
    if (char* text = KVPeerDescription(peer)) {
      std::string out = text;
      KVFreeBytes(text);
      return out;
    }
    std::this_thread::sleep_for(10ms);
  }
  throw std::runtime_error("no description");
}

// MB/s of `total` bytes from one peer to the other in 65536-byte messages.
double rawChannel(std::size_t total) {
  KVPeer* offerer = KVPeerCreate(nullptr, 1);
  KVPeer* answerer = KVPeerCreate(nullptr, 0);
  if (KVPeerSetRemote(answerer, waitDescription(offerer).c_str(), "offer") != 0 ||
      KVPeerSetRemote(offerer, waitDescription(answerer).c_str(), "answer") != 0)
    throw std::runtime_error("set-up refused");
  if (!kv::test::waitUntil([&] { return KVPeerIsOpen(offerer) && KVPeerIsOpen(answerer); }, 15s))
    throw std::runtime_error("raw channel did not open");

  std::vector<unsigned char> message(65536, 0x5a);
  auto start = Steady::now();
  std::thread sender([&] {
    for (std::size_t sent = 0; sent < total;) {
      int result = KVPeerSend(offerer, message.data(), static_cast<int>(message.size()));
      if (result == 0)
        sent += message.size();
      else if (result == 1)
        std::this_thread::sleep_for(1ms);
      else
        throw std::runtime_error("send failed");
    }
  });
  std::size_t received = 0;
  while (received < total) {
    int length = 0;
    unsigned char* data = KVPeerReceive(answerer, &length);
    if (!data) {
      if (KVPeerIsFailed(answerer)) throw std::runtime_error("receiver failed");
      std::this_thread::yield();
      continue;
    }
    received += static_cast<std::size_t>(length);
    KVFreeBytes(data);
  }
  double elapsed = seconds(Steady::now() - start);
  sender.join();
  KVPeerDestroy(offerer);
  KVPeerDestroy(answerer);
  return total / 1e6 / elapsed;
}

// The frames both transports hand over or take, with their times.
class FrameTimes {
 public:
  std::function<void(const std::string&, bool, kv::ByteView)> observer(bool host) {
    return [this, host](const std::string&, bool outgoing, kv::ByteView frame) {
      if (frame.empty()) return;
      std::lock_guard lock(mutex_);
      events_.push_back({Steady::now(), host, outgoing, frame[0] == kv::DirectFraming::dataKind});
    };
  }

  // Median milliseconds of each phase of a block.
  void print() {
    std::lock_guard lock(mutex_);
    struct Block {
      Steady::time_point firstOut, lastIn, ackOut, ackIn;
      int seen = 0;
    };
    std::vector<Block> blocks;
    for (const auto& event : events_) {
      if (!event.host && event.outgoing && event.data) {
        if (blocks.empty() || blocks.back().seen == 4) blocks.push_back({});
        if (blocks.back().seen == 0) {
          blocks.back().firstOut = event.at;
          blocks.back().seen = 1;
        }
      } else if (blocks.empty()) {
        continue;
      } else if (event.host && !event.outgoing && event.data && blocks.back().seen >= 1) {
        blocks.back().lastIn = event.at;
        blocks.back().seen = 2;
      } else if (event.host && event.outgoing && !event.data && blocks.back().seen == 2) {
        blocks.back().ackOut = event.at;
        blocks.back().seen = 3;
      } else if (!event.host && !event.outgoing && !event.data && blocks.back().seen == 3) {
        blocks.back().ackIn = event.at;
        blocks.back().seen = 4;
      }
    }
    std::vector<double> travel, store, back, next;
    auto ms = [](Steady::duration d) { return seconds(d) * 1000; };
    for (std::size_t i = 0; i + 1 < blocks.size(); ++i) {
      const auto& b = blocks[i];
      if (b.seen != 4 || blocks[i + 1].seen == 0) continue;
      travel.push_back(ms(b.lastIn - b.firstOut));
      store.push_back(ms(b.ackOut - b.lastIn));
      back.push_back(ms(b.ackIn - b.ackOut));
      next.push_back(ms(blocks[i + 1].firstOut - b.ackIn));
    }
    auto median = [](std::vector<double> v) {
      if (v.empty()) return 0.0;
      std::sort(v.begin(), v.end());
      return v[v.size() / 2];
    };
    std::printf(
        "per block (median ms): frames to the host %.2f, host stores and acknowledges %.2f,\n"
        "  acknowledgement back %.2f, peer starts the next block %.2f\n",
        median(travel), median(store), median(back), median(next));
  }

 private:
  struct Event {
    Steady::time_point at;
    bool host, outgoing, data;
  };
  std::mutex mutex_;
  std::vector<Event> events_;
};

int run(std::size_t mib) {
  kv::test::TempFolder folder("kv-bench-direct");
  kv::test::VaultHome home;  // the device key stays in a private vault
  std::size_t total = mib * 1048576;

  double raw = rawChannel(total);

  kv::test::RelayProcess relay;
  auto room = kv::test::DirectTestRoom::make(relay.baseUrl(),
                                             kv::test::RelayProcess::testEnrollmentToken());
  auto engine = std::make_shared<kv::test::DirectTestEngine>(folder / "host", room.host);
  kv::DirectTransport::Options options;
  options.stunServer = "";
  FrameTimes frames;
  auto hostOptions = options, peerOptions = options;
  hostOptions.frameObserver = frames.observer(true);
  peerOptions.frameObserver = frames.observer(false);
  auto host = kv::DirectTransport::create(hostOptions);
  auto peer = kv::DirectTransport::create(peerOptions);
  kv::test::DirectTicker hostTicker(host, room.host, engine);
  kv::test::DirectTicker peerTicker(peer, room.peer, kv::WeakPrintEngine());

  kv::FilePayloadStore store(folder / "peer");
  kv::test::writeDocument(folder / "spool", total);
  auto job = kv::test::DirectTestJob::prepare(store, folder / "spool",
                                              "2b1c1d3e-4f50-4a61-8b72-9c83d4e5f607", room.peer);
  fs::remove(folder / "spool");
  if (!kv::test::waitUntil(
          [&] { return kv::runBlocking(peer->openSession(room.peer.id)).has_value(); }, 15s)) {
    std::fprintf(stderr, "the direct channel did not open\n");
    return 1;
  }
  auto start = Steady::now();
  bool delivered = kv::runBlocking(peer->send(job.manifest, job.ciphertext, room.peer, store));
  double elapsed = seconds(Steady::now() - start);
  if (!delivered) {
    std::fprintf(stderr, "send answered false\n");
    return 1;
  }
  double direct = total / 1e6 / elapsed;
  std::printf("document              %zu MiB, %lld blocks\n", mib,
              static_cast<long long>(job.manifest.chunks));
  std::printf("raw data channel      %8.1f MB/s\n", raw);
  std::printf("DirectTransport::send %8.1f MB/s  (%.2f s)\n", direct, elapsed);
  std::printf("ratio                 %8.2f\n", direct / raw);
  std::printf("folders in            %s\n", folder.path().parent_path().c_str());
  frames.print();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  kv::bench::answerHelp(argc, argv, "bench_direct_transport [SIZE_MIB]");
  std::size_t mib = argc > 1 ? std::stoul(argv[1]) : 256;
  if (!kv::test::NetworkNamespace::inside() && kv::test::NetworkNamespace::available()) {
    std::string output;
    int status = kv::test::NetworkNamespace::run(
        {kv::test::NetworkNamespace::self(), std::to_string(mib)}, &output, 600s);
    std::fputs(output.c_str(), stdout);
    return status;
  }
  try {
    return run(mib);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_direct_transport: %s\n", error.what());
    return 1;
  }
}
