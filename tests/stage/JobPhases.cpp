#include "stage/JobPhases.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "base/Json.h"
#include "stage/StageControl.h"

namespace kv::stage {

std::map<std::string, StoredPrintJob> JobPhases::read(const Side& side) const {
  std::map<std::string, StoredPrintJob> jobs;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(side.jobs, error)) {
    if (entry.path().extension() != ".json") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    try {
      // The station replaces a job file by renaming a whole new one over it,
      // so a file read here is complete; one that vanished reads as nothing.
      StoredPrintJob job = StoredPrintJob::fromJson(parseJson(text.str()));
      jobs[job.id] = std::move(job);
    } catch (const std::exception&) {
    }
  }
  return jobs;
}

void JobPhases::start() {
  for (const auto& side : sides_) {
    known_[side.name] = read(side);
    fresh_[side.name].clear();
  }
  origin_ = std::chrono::steady_clock::now();
}

void JobPhases::poll() {
  for (const auto& side : sides_) {
    auto& known = known_[side.name];
    for (auto& [id, job] : read(side)) {
      auto before = known.find(id);
      bool isNew = before == known.end();
      if (isNew) fresh_[side.name][id] = true;
      if (!isNew && before->second.report.phase == job.report.phase &&
          before->second.report.message == job.report.message)
        continue;
      if (fresh_[side.name].count(id)) {
        std::string line = side.name + "  job " + std::to_string(job.localNumber) + " \"" +
                           job.title + "\"  " + std::string(toString(job.report.phase)) + " · " +
                           std::string(job.report.phase.label());
        if (!job.report.message.empty()) line += " — " + job.report.message;
        std::fprintf(out_, "  %+7.2f s  %s\n", secondsSince(origin_), line.c_str());
        std::fflush(out_);
      }
      known[id] = std::move(job);
    }
  }
}

std::vector<StoredPrintJob> JobPhases::newJobs(const std::string& side) const {
  std::vector<StoredPrintJob> jobs;
  auto known = known_.find(side);
  auto fresh = fresh_.find(side);
  if (known == known_.end() || fresh == fresh_.end()) return jobs;
  for (const auto& [id, job] : known->second)
    if (fresh->second.count(id)) jobs.push_back(job);
  std::sort(jobs.begin(), jobs.end(),
            [](const auto& a, const auto& b) { return a.createdAt < b.createdAt; });
  return jobs;
}

}  // namespace kv::stage
