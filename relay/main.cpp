// kestrovane-relay: the relay server. Prints "RELAY_READY <base URL>" once it
// listens and stops cleanly on SIGTERM.
#include <malloc.h>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "relay/RelayServer.h"

int main(int argc, char** argv) {
  // Bodies and blocks are large, short-lived allocations. A fixed threshold
  // keeps each of them in its own mapping, given back to the system when it is
  // freed; glibc would otherwise raise the threshold after the first such free
  // and keep freed bodies in its heaps, so that memory no longer follows the
  // body budget.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  std::vector<std::string> arguments(argv + 1, argv + argc);
  for (const auto& argument : arguments) {
    if (argument == "--help" || argument == "-h") {
      std::fputs(kv::relay::RelayOptions::usage(), stdout);
      return 0;
    }
  }
  try {
    auto options = kv::relay::RelayOptions::parse(arguments);
    if (options.enrollmentTokens.empty())
      std::fputs("kestrovane-relay: no enrolment token given; no device can create a room\n",
                 stderr);
    kv::relay::RelayServer server(std::move(options));
    server.stopOnSignals();
    std::string url = server.start();
    std::printf("RELAY_READY %s\n", url.c_str());
    std::fflush(stdout);
    server.wait();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "kestrovane-relay: %s\n", error.what());
    return 1;
  }
  return 0;
}
