// Follows the print jobs of the staged stations as their history shows them
// and prints one line per change of a job's phase or message. A station
// replaces a job file whole (a rename) at each change, and one phase may
// follow another within milliseconds: a watcher thread reads each file as it
// is renamed into place (inotify), so short phases are not lost between two
// polls; each poll prints what the watcher saw, then reads every job file
// (which also covers a folder that cannot be watched).
//
//   JobPhases phases({{"host", hostJobs}, {"peer", peerJobs}}, stdout);
//   phases.start();                 // from now on, times count from here
//   phases.poll();                  //   +1.42 s  peer  job 1 "Probedruck.pdf"  atRelay · …
#pragma once

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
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
  ~JobPhases();
  JobPhases(const JobPhases&) = delete;
  JobPhases& operator=(const JobPhases&) = delete;

  // Takes the jobs there are now as known (they print nothing), starts the
  // clock of the lines and the watcher.
  void start();
  void poll();

  // The jobs of a side that came after start(), as last read, oldest first.
  std::vector<StoredPrintJob> newJobs(const std::string& side) const;

 private:
  using Steady = std::chrono::steady_clock;
  struct Seen {
    Steady::time_point at;
    std::string side;
    StoredPrintJob job;
  };

  std::map<std::string, StoredPrintJob> read(const Side& side) const;
  void watch(std::stop_token stop, int inotify, std::map<int, std::string> sides);
  // Prints the job's line when its phase or message differs from the last seen.
  void observe(const std::string& side, StoredPrintJob job, Steady::time_point at);

  std::vector<Side> sides_;
  std::FILE* out_;
  Steady::time_point origin_ = Steady::now();
  // side -> job id -> last seen
  std::map<std::string, std::map<std::string, StoredPrintJob>> known_;
  std::map<std::string, std::map<std::string, bool>> fresh_;
  // What the watcher read since the last poll, in order.
  std::mutex seenLock_;
  std::vector<Seen> seen_;
  std::jthread watcher_;
};

}  // namespace kv::stage
