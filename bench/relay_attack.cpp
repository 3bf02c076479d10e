// Runs the attacks of tests/relay/relay_attack_integration_test against a relay
// build and prints what a well-behaved client saw meanwhile (health and one
// room's capability: median latency, requests refused) and what the relay used
// (peak RSS, processor time). With --relay and --old it runs them against
// another build (one without the options of the attack limits), so that both
// builds can be compared with the same attacks. Everything stays on loopback
// and every attack is bounded in count and time.
//
//   bench_relay_attack [--relay PATH] [--old] [FAULT...]   (FAULT: 1-7, 3b)
//
// Fault 3 here uses the full size (1,050,000 signed requests from throw-away
// keys against the default table of 1,000,000 nonces), which takes a minute;
// the test scales it down with --max-nonces.
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "bench/BenchUsage.h"
#include "fixtures/RelayAttack.h"

using namespace kv::test;
using namespace kv::test::attack;

namespace {

struct Run {
  std::string executable;
  bool old = false;
};

// The new options only where the build knows them.
std::vector<std::string> arguments(const Run& run, std::vector<std::string> newer,
                                   std::vector<std::string> both = {}) {
  if (!run.old) both.insert(both.end(), newer.begin(), newer.end());
  return both;
}

void report(const std::string& name, const Figures& figures) {
  std::printf("== %s\n%s\n", name.c_str(), figures.text().c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  kv::bench::answerHelp(argc, argv,
                        "bench_relay_attack [--relay PATH] [--old] [FAULT...]   (FAULT: 1-7, 3b)");
  Run run;
  std::set<std::string> faults;
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    if (argument == "--relay" && i + 1 < argc) {
      run.executable = argv[++i];
    } else if (argument == "--old") {
      run.old = true;
    } else {
      faults.insert(argument);
    }
  }
  if (faults.empty()) faults = {"1", "2", "3", "3b", "4", "5", "6", "7"};
  RelayProcess::Launch launch{run.executable, ""};
  std::printf("relay: %s%s\n",
              run.executable.empty() ? RelayProcess::executable().c_str() : run.executable.c_str(),
              run.old ? " (without the new options)" : "");

  try {
    if (faults.contains("1")) {
      RelayProcess relay({}, launch);
      report("1 idle connections: 1,100 from one address, 40 x 32 from others",
             connectionFlood(relay, {}));
    }
    if (faults.contains("2")) {
      RelayProcess relay(arguments(run, {"--max-body-memory", std::to_string(64 << 20)},
                                   {"--request-timeout", "10"}),
                         launch);
      report(
          "2 declared bodies: 800 heads of 4 MiB without body, 150 stalling after 1 MiB"
          " (body budget 64 MiB where known)",
          bodyFlood(relay, {}));
    }
    if (faults.contains("3")) {
      RelayProcess relay({}, launch);
      report("3 nonces: 1,050,000 signed requests from throw-away keys, dated 295 s ahead",
             nonceFlood(relay, {.requests = 1050000, .threads = 24, .maxSeconds = 420}));
    }
    if (faults.contains("3b")) {
      RelayProcess relay(arguments(run, {"--max-nonces-per-key", "2000"}), launch);
      report("3b one enrolled key, 3,000 valid calls (2,000 nonces per key where known)",
             ownKeyFlood(relay, 3000, 30));
    }
    if (faults.contains("4")) {
      RelayProcess relay({}, {run.executable, "1024:1024"});
      report("4 descriptors: ulimit -n 1024, 40 x 28 idle connections held",
             connectionFlood(relay,
                             {.fromOne = 0, .addresses = 40, .perAddress = 28, .reconnects = 0}));
    }
    if (faults.contains("5")) {
      RelayProcess relay({}, launch);
      report("5 rooms: one enrolled device asks for 1,100 rooms", roomFlood(relay, {}));
    }
    if (faults.contains("6")) {
      RelayProcess relay({}, launch);
      report("6 one lock: 16 connections sending 4 MiB JSON bodies to their own room",
             jsonFlood(relay, {}));
    }
    if (faults.contains("7")) {
      RelayProcess relay({}, launch);
      report("7 heads of 8 MiB (over 16 KiB)", oversizedHeads(relay, {}));
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_relay_attack: %s\n", error.what());
    return 1;
  }
  return 0;
}
