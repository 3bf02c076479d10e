// A benchmark's answer to "--help" or "-h" anywhere on its command line: its
// usage line on standard output and status 0, before any argument is read.
//
//   kv::bench::answerHelp(argc, argv, "bench_relay_load [rooms]");
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace kv::bench {

inline void answerHelp(int argc, char** argv, const char* usage) {
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    if (argument == "--help" || argument == "-h") {
      std::printf("Usage: %s\n", usage);
      std::exit(0);
    }
  }
}

}  // namespace kv::bench
