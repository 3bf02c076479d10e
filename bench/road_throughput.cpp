// The road of one large document against printing it at the host directly:
// `lp` to the peer's CUPS queue (the loopback printer, the peer's engine, the
// relay or the direct channel, the host's engine, the host's CUPS and its
// virtual printer) until the printer holds the whole document, next to `lp`
// of the same file straight to the host's queue until the printer holds it,
// in the same run on the same scheduler and printer. Both engines
// tick back to back (no 2 s pause), so the figure is the road's own cost.
//
//   bench_road_throughput [SIZE_MIB]     (default 100)
//
// As root it re-runs itself in a private network namespace (the loopback
// printer's port is fixed). Prints both times, the ratio and the path.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "bench/BenchUsage.h"
#include "engine/TestPdf.h"
#include "fixtures/FixtureProcess.h"
#include "fixtures/NetworkNamespace.h"
#include "fixtures/TempFolder.h"
#include "fixtures/TwoStations.h"

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;
using kv::test::TwoStations;

namespace {

double seconds(Steady::duration d) {
  return std::chrono::duration<double>(d).count();
}

// Waits until the printer holds one more document than `before`, whole: the
// file ends with the PDF's end marker. (The virtual printer then "prints" for
// a random while before CUPS calls the job completed; that wait is not the
// road's and would drown the figure.)
void waitPrinted(TwoStations& stations, std::size_t before) {
  bool done = kv::test::waitUntil(
      [&] {
        auto files = stations.cups().printedFiles(TwoStations::queueName);
        if (files.size() <= before) return false;
        std::ifstream in(files.back(), std::ios::binary | std::ios::ate);
        auto size = static_cast<std::streamoff>(in.tellg());
        if (size < 16) return false;
        std::string tail(16, '\0');
        in.seekg(size - 16);
        in.read(tail.data(), 16);
        return tail.find("%%EOF") != std::string::npos;
      },
      1800s, 20ms);
  if (!done) throw std::runtime_error("the printer did not receive the document");
}

// Waits until a queue has finished every job. A queue sends one job at a
// time (the peer's until the host's report ends it), so the next measurement
// must not wait behind the last one.
void waitIdle(TwoStations& stations, const std::string& queue) {
  if (!kv::test::waitUntil(
          [&] {
            return stations.cups()
                .runTool({"/usr/bin/lpstat", "-W", "not-completed", "-o", queue})
                .output.empty();
          },
          600s, 50ms))
    throw std::runtime_error("the queue " + queue + " did not finish its jobs");
}

// Seconds from `lp` to the peer's queue until the printer holds the document,
// with both engines ticking back to back; the path the host's report names.
std::pair<double, std::string> road(TwoStations& stations, const std::string& queue,
                                    const std::string& document) {
  auto& host = stations.host();
  auto& peer = stations.peer();
  std::atomic<bool> stop{false};
  auto before = stations.cups().printedFiles(TwoStations::queueName).size();
  auto begin = Steady::now();
  auto lp = stations.cups().runTool({"/usr/bin/lp", "-d", queue, document}, 600s);
  if (lp.exitCode != 0) throw std::runtime_error("lp to the peer's queue failed: " + lp.output);
  // Each station is driven from one thread only (its commands share a pipe).
  std::thread peerTicks([&] {
    while (!stop) peer.require("tick", 1800s);
  });
  std::thread hostTicks([&] {
    while (!stop) host.require("tick", 1800s);
  });
  std::exception_ptr failure;
  try {
    waitPrinted(stations, before);
  } catch (...) {
    failure = std::current_exception();
  }
  double elapsed = seconds(Steady::now() - begin);
  stop = true;
  peerTicks.join();
  hostTicks.join();
  if (failure) std::rethrow_exception(failure);
  auto newest = host.overview()["jobs"][0]["id"].get<std::string>();
  auto transport = host.require("job " + newest)["job"]["report"].value("transport", "?");
  return {elapsed, transport == "direct" ? "direct channel" : "relay"};
}

int run(std::size_t mib) {
  TwoStations stations;
  auto& host = stations.host();
  auto& peer = stations.peer();
  auto document = (peer.folder() / "bench.pdf").string();
  kv::test::writePdf(document, "Messung", 4, mib * 1048576, 42);

  // The road's pieces are set up first: the peer's loopback printer and queue,
  // the capability, and (while the engines tick) the direct channel.
  peer.require("serve-ipp");
  host.require("tick");
  peer.require("tick");
  auto queue = peer.require("install-queue " + stations.room())["queue"].get<std::string>();
  for (int i = 0; i < 3; ++i) {
    host.require("tick");
    peer.require("tick");
  }

  // Baseline: straight to the host's queue.
  auto before = stations.cups().printedFiles(TwoStations::queueName).size();
  auto begin = Steady::now();
  auto lp = stations.cups().runTool({"/usr/bin/lp", "-d", TwoStations::queueName, document}, 600s);
  if (lp.exitCode != 0) throw std::runtime_error("lp failed: " + lp.output);
  waitPrinted(stations, before);
  double baseline = seconds(Steady::now() - begin);
  waitIdle(stations, TwoStations::queueName);

  // The road as the program drives it (the direct channel when it is open),
  // then with the relay forced (the transport probe's switch).
  auto [open, openPath] = road(stations, queue, document);
  waitIdle(stations, TwoStations::queueName);
  // The peer's CUPS job ends once the peer has taken the host's last report.
  std::atomic<bool> idle{false};
  std::thread ticks([&] {
    while (!idle) {
      host.require("tick");
      peer.require("tick");
    }
  });
  waitIdle(stations, queue);
  idle = true;
  ticks.join();
  peer.require("probe-tick true");
  auto [relayed, relayPath] = road(stations, queue, document);

  std::printf("document                        %zu MiB PDF, 4 pages\n", mib);
  std::printf("lp to the host's queue          %8.2f s\n", baseline);
  std::printf("through the peer's queue        %8.2f s  ratio %5.2f  via %s\n", open,
              open / baseline, openPath.c_str());
  std::printf("the same, relay forced          %8.2f s  ratio %5.2f  via %s\n", relayed,
              relayed / baseline, relayPath.c_str());
  std::printf("goal                            ratio <= 1.5\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  kv::bench::answerHelp(argc, argv, "bench_road_throughput [SIZE_MIB]     (default 100)");
  std::size_t mib = argc > 1 ? std::stoul(argv[1]) : 100;
  if (!kv::test::NetworkNamespace::inside() && kv::test::NetworkNamespace::available()) {
    kv::test::ScopedEnvironment environment;
    environment.set("KV_NETNS_LOOPBACK_IPV6", "1");  // the virtual printer listens on ::1 too
    std::string output;
    int status = kv::test::NetworkNamespace::run(
        {kv::test::NetworkNamespace::self(), std::to_string(mib)}, &output, 1800s);
    std::fputs(output.c_str(), stdout);
    return status;
  }
  try {
    return run(mib);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_road_throughput: %s\n", error.what());
    return 1;
  }
}
