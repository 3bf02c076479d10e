// The road of one large document against printing it at the host directly:
// `lp` to the peer's CUPS queue (the loopback printer, the peer's engine, the
// relay or the direct channel, the host's engine, the host's CUPS and its
// virtual printer) until the host's CUPS job has completed, next to `lp` of
// the same file straight to the host's queue until that CUPS job has
// completed, in the same run on the same scheduler and printer. Both engines
// tick back to back (no 2 s pause), so the figure is the road's own cost.
//
//   bench_road_throughput [SIZE_MIB]     (default 100)
//
// As root it re-runs itself in a private network namespace (the loopback
// printer's port is fixed). Prints both times, the ratio and the path.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <regex>
#include <string>
#include <thread>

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

// The CUPS job id of an `lp` answer ("request id is QUEUE-N").
std::string requestID(const std::string& output) {
  std::smatch match;
  if (!std::regex_search(output, match, std::regex("request id is (\\S+)")))
    throw std::runtime_error("lp gave no request id: " + output);
  return match[1];
}

// Waits until the request has left the scheduler's list of unfinished jobs.
void waitCompleted(TwoStations& stations, const std::string& queue, const std::string& request) {
  bool done = kv::test::waitUntil(
      [&] {
        auto open =
            stations.cups().runTool({"/usr/bin/lpstat", "-W", "not-completed", "-o", queue});
        return open.output.find(request + " ") == std::string::npos;
      },
      1800s, 50ms);
  if (!done) throw std::runtime_error("the CUPS job did not complete");
}

int run(std::size_t mib) {
  TwoStations stations;
  auto& host = stations.host();
  auto& peer = stations.peer();
  auto document = (peer.folder() / "bench.pdf").string();
  kv::test::writePdf(document, "Messung", 4, mib * 1048576, 42);

  // Baseline: straight to the host's queue.
  auto begin = Steady::now();
  auto lp = stations.cups().runTool({"/usr/bin/lp", "-d", TwoStations::queueName, document}, 600s);
  if (lp.exitCode != 0) throw std::runtime_error("lp failed: " + lp.output);
  waitCompleted(stations, TwoStations::queueName, requestID(lp.output));
  double direct = seconds(Steady::now() - begin);

  // The road: the peer's queue, installed once the capability is there.
  peer.require("serve-ipp");
  host.require("probe-tick true");
  peer.require("probe-tick true");
  auto queue = peer.require("install-queue " + stations.room())["queue"].get<std::string>();
  // Each station is driven from one thread only (its commands share a pipe);
  // the host's thread also watches for the end after every tick.
  std::atomic<bool> stop{false};
  std::atomic<bool> completed{false};
  std::string job;
  begin = Steady::now();
  auto peerLp = stations.cups().runTool({"/usr/bin/lp", "-d", queue, document}, 600s);
  if (peerLp.exitCode != 0) throw std::runtime_error("lp to the peer's queue failed");
  std::thread peerTicks([&] {
    while (!stop) peer.require("tick", 1800s);
  });
  std::thread hostTicks([&] {
    while (!stop) {
      host.require("tick", 1800s);
      auto jobs = host.overview()["jobs"];
      if (!jobs.empty() && jobs[0]["report"]["phase"] == "completed") {
        job = jobs[0]["id"];
        completed = true;
        return;
      }
    }
  });
  bool done = kv::test::waitUntil([&] { return completed.load(); }, 1800s, 20ms);
  double road = seconds(Steady::now() - begin);
  stop = true;
  peerTicks.join();
  hostTicks.join();
  if (!done) throw std::runtime_error("the host's job did not complete");
  auto report = host.require("job " + job)["job"]["report"];

  std::printf("document                   %zu MiB PDF, 4 pages\n", mib);
  std::printf("lp to the host's queue     %8.2f s\n", direct);
  std::printf("through the peer's queue   %8.2f s\n", road);
  std::printf("ratio                      %8.2f  (goal <= 1.5)\n", road / direct);
  std::printf("path                       %s\n",
              report.value("transport", std::string("?")) == "direct" ? "direct channel" : "relay");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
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
