// Follows the print jobs of the staged stations as their history shows them:
// each poll reads the job files of every station and prints one line per job
// whose phase or message changed since the last poll.
//
//   JobPhases phases({{"host", hostJobs}, {"peer", peerJobs}}, stdout);
//   phases.start();                 // from now on, times count from here
//   phases.poll();                  //   +1.42 s  peer  job 1 "Probedruck.pdf"  atRelay · …
#pragma once

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "records/TransferModels.h"

namespace kv::stage {

class JobPhases {
 public:
  struct Side {
    std::string name;
    std::filesystem::path jobs;  // the station's jobs folder
  };

  JobPhases(std::vector<Side> sides, std::FILE* out) : sides_(std::move(sides)), out_(out) {}

  // Takes the jobs there are now as known (they print nothing) and starts
  // the clock of the lines.
  void start();
  void poll();

  // The jobs of a side that came after start(), as last read, oldest first.
  std::vector<StoredPrintJob> newJobs(const std::string& side) const;

 private:
  std::map<std::string, StoredPrintJob> read(const Side& side) const;

  std::vector<Side> sides_;
  std::FILE* out_;
  std::chrono::steady_clock::time_point origin_ = std::chrono::steady_clock::now();
  // side -> job id -> last seen
  std::map<std::string, std::map<std::string, StoredPrintJob>> known_;
  std::map<std::string, std::map<std::string, bool>> fresh_;
};

}  // namespace kv::stage
