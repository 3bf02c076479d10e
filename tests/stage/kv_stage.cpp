// kv-stage: what scripts/run shows on a machine without a desktop. Stages a
// private world (relays, cupsd with a virtual printer, host and peer stations
// under a private X server), prints a sample document through it and reports
// the road; then stops everything it started. Needs root (cupsd).
//
//   kv-stage [--keep] [--out DIR] [--document PDF] [--relay-port PORT]
//            [--timeout SECONDS] [--quick-printer] [--fail-at STEP]
//
// Status 0 when the road worked (with --keep: when Ctrl+C ended it), 1 when a
// step failed (one line on standard error names it), 2 for a usage error, 130
// when a stop signal ended the run early. Not installed.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fixtures/NetworkNamespace.h"
#include "stage/Stage.h"

namespace {

constexpr const char* usage =
    "usage: kv-stage [--keep] [--out DIR] [--document PDF] [--relay-port PORT]\n"
    "                [--timeout SECONDS] [--quick-printer] [--fail-at STEP]\n"
    "  --keep            leave the staged world running until Ctrl+C\n"
    "  --out DIR         screenshots and printed output (default: run-out)\n"
    "  --document PDF    the document to print (default: the build's sample)\n"
    "  --relay-port N    print1's port on 127.0.0.1 (default: any free port)\n"
    "  --timeout S       the deadline of each wait (default 120)\n"
    "  --quick-printer   the virtual printer ends each job at once\n"
    "  --fail-at STEP    tests: the step of this name fails\n";

[[noreturn]] void usageError(const std::string& what) {
  std::fprintf(stderr, "kv-stage: %s\n%s", what.c_str(), usage);
  std::exit(2);
}

long number(const std::string& text, long low, long high, const std::string& name) {
  char* end = nullptr;
  long value = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || value < low || value > high)
    usageError(name + " needs a number from " + std::to_string(low) + " to " +
               std::to_string(high));
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  kv::stage::StageOptions options;
  options.document = std::string(KV_BINARY_DIR) + "/tests/stage/Probedruck.pdf";
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usageError(name + " needs a value");
      return argv[++i];
    };
    if (name == "--keep")
      options.keep = true;
    else if (name == "--out")
      options.out = value();
    else if (name == "--document")
      options.document = value();
    else if (name == "--relay-port")
      options.relayPort = static_cast<std::uint16_t>(number(value(), 1, 65535, name));
    else if (name == "--timeout")
      options.timeout = std::chrono::seconds(number(value(), 1, 3600, name));
    else if (name == "--quick-printer")
      options.quickPrinter = true;
    else if (name == "--fail-at")
      options.failAt = value();
    else if (name == "--help") {
      std::printf("%s", usage);
      return 0;
    } else
      usageError("unknown argument " + name);
  }
  if (::geteuid() != 0) {
    std::fprintf(stderr, "kv-stage: needs root (it starts a private cupsd)\n");
    return 1;
  }

  // A network of its own: its ports cannot meet a station or test of this
  // machine, and nothing it starts can reach another machine (avahi-daemon,
  // which the virtual printer needs, would otherwise announce itself on the
  // machine's networks). Files, the CUPS socket and the X display stay
  // reachable from outside, for --keep.
  if (!kv::test::NetworkNamespace::inside()) {
    if (kv::test::NetworkNamespace::available()) {
      std::string helper = kv::test::NetworkNamespace::helper();
      std::string self = kv::test::NetworkNamespace::self();
      std::vector<char*> args = {helper.data(), self.data()};
      for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
      args.push_back(nullptr);
      ::setenv("KV_NETNS_LOOPBACK_IPV6", "1", 1);  // ippeveprinter listens on ::1 too
      ::execv(helper.c_str(), args.data());
    }
    std::printf(
        "(no private network namespace can be made here: the world shares this machine's "
        "network, on loopback addresses)\n");
  }

  kv::stage::noteStopSignals();
  int status = 0;
  std::string failure;
  {
    kv::stage::Stage stage(options, stdout);
    try {
      stage.run();
    } catch (const kv::stage::StepFailed& failed) {
      auto logs = stage.saveLogs(failed.what());
      failure = "scripts/run: step \"" + failed.step() + "\" failed: " + failed.summary() +
                " (logs in " + logs.string() + ")";
      status = 1;
    } catch (const kv::stage::StopRequested&) {
      failure = "scripts/run: stopped by a signal during step \"" + stage.currentStep() + "\"";
      status = 130;
    } catch (const std::exception& error) {
      failure = std::string("scripts/run: failed: ") + error.what();
      status = 1;
    }
    // Leaving this scope stops everything the stage started.
  }
  if (!failure.empty()) std::fprintf(stderr, "%s\n", failure.c_str());
  std::printf("Stopped everything the run started and removed its temporary folders.\n");
  std::fflush(stdout);
  std::fflush(stderr);
  // Library threads (libcups, Qt's D-Bus) need no static destructors.
  _exit(status);
}
