/*
 * Follows stored print jobs per side in two maps: the last version of each job, and the ids that
 * appeared after start(). start() reads the folders and launches a thread that reads each file
 * inotify reports and queues it in seen_. poll() empties that queue, then reads the folders
 * itself; both go through observe(), which prints what changed. Only seen_ is guarded by
 * seenLock_; the maps are not, so start(), poll() and newJobs() belong on one thread.
 */
#include "stage/JobPhases.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "base/Json.h"
#include "stage/StageControl.h"

namespace kv::stage {

namespace {

// A job file as the station wrote it; none when it vanished or is not a job.
std::optional<StoredPrintJob> readJob(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  try {
    // The station replaces a job file by renaming a whole new one over it,
    // so a file read here is complete.
    return StoredPrintJob::fromJson(parseJson(text.str()));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

JobPhases::~JobPhases() {
  // Not joinable when start() wasn't called or could watch nothing. The join can take about 100
  // ms, the poll timeout in watch().
  if (watcher_.joinable()) {
    watcher_.request_stop();
    watcher_.join();
  }
}

std::map<std::string, StoredPrintJob> JobPhases::read(const Side& side) const {
  std::map<std::string, StoredPrintJob> jobs;
  std::error_code error;
  // With an error code, a folder that can't be opened yields no entries instead of an exception.
  for (const auto& entry : std::filesystem::directory_iterator(side.jobs, error)) {
    if (entry.path().extension() != ".json") continue;
    // Keyed by the id inside the file, not by its name.
    if (auto job = readJob(entry.path())) jobs[job->id] = std::move(*job);
  }
  return jobs;
}

void JobPhases::start() {
  int inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  std::map<int, std::string> watched;
  for (const auto& side : sides_) {
    if (inotify >= 0) {
      // Watched before the folder is read: a file replaced during that read still leaves an event
      // for the thread.
      int watch = ::inotify_add_watch(inotify, side.jobs.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
      if (watch >= 0) watched[watch] = side.name;
    }
    known_[side.name] = read(side);
    fresh_[side.name].clear();
  }
  origin_ = Steady::now();
  if (inotify < 0) return;
  if (watched.empty()) {
    ::close(inotify);
    return;
  }
  // Started last, once the maps and origin_ are set. The thread owns the inotify descriptor from
  // here and closes it when watch() returns.
  watcher_ = std::jthread([this, inotify, watched = std::move(watched)](std::stop_token stop) {
    watch(stop, inotify, watched);
    ::close(inotify);
  });
}

void JobPhases::watch(std::stop_token stop, int inotify, std::map<int, std::string> sides) {
  alignas(inotify_event) char buffer[16 * 1024];
  while (!stop.stop_requested()) {
    pollfd ready{inotify, POLLIN, 0};
    // The timeout bounds how long a stop request goes unnoticed.
    if (::poll(&ready, 1, 100) <= 0) continue;
    ssize_t length = ::read(inotify, buffer, sizeof buffer);
    if (length <= 0) continue;
    for (char* at = buffer; at < buffer + length;) {
      auto* event = reinterpret_cast<inotify_event*>(at);
      // Records vary in length: a header, then `len` bytes of padded name. Stepping on before the
      // checks lets each `continue` reach the next record.
      at += sizeof(inotify_event) + event->len;
      auto side = sides.find(event->wd);
      // An event without a name concerns the folder itself.
      if (side == sides.end() || event->len == 0) continue;
      std::filesystem::path name(event->name);
      // The station's temporary files start with a dot.
      if (name.extension() != ".json" || event->name[0] == '.') continue;
      auto folder = std::find_if(sides_.begin(), sides_.end(),
                                 [&](const Side& s) { return s.name == side->second; });
      // Read under the lock a poll holds while it reads: what both read
      // comes in the order it was read, so no older phase follows a newer one.
      std::lock_guard lock(seenLock_);
      auto job = readJob(folder->jobs / name);
      // The file may have been replaced again since its event. Two events can then queue the same
      // version twice, and observe() drops the second.
      if (job) seen_.push_back({Steady::now(), side->second, std::move(*job)});
    }
  }
}

void JobPhases::observe(const std::string& side, StoredPrintJob job, Steady::time_point at) {
  auto& known = known_[side];
  auto before = known.find(job.id);
  bool isNew = before == known.end();
  // start() filled the map, so an unknown id is a job that came later; it stays marked from then
  // on.
  if (isNew) fresh_[side][job.id] = true;
  if (!isNew && before->second.report.phase == job.report.phase &&
      before->second.report.message == job.report.message)
    return;
  // Jobs from before start() print nothing even when they change; only their stored version moves
  // on.
  if (fresh_[side].count(job.id)) {
    std::string line = side + "  job " + std::to_string(job.localNumber) + " \"" + job.title +
                       "\"  " + std::string(toString(job.report.phase)) + " · " +
                       std::string(job.report.phase.label());
    if (!job.report.message.empty()) line += " — " + job.report.message;
    // The time is when the version was read: 1420 ms after start() prints as +1.42 s.
    std::fprintf(out_, "  %+7.2f s  %s\n", std::chrono::duration<double>(at - origin_).count(),
                 line.c_str());
    std::fflush(out_);
  }
  known[job.id] = std::move(job);
}

void JobPhases::poll() {
  std::lock_guard lock(seenLock_);
  std::vector<Seen> seen;
  seen.swap(seen_);
  // The queue goes first, as it is older than what the folders hold now. If the watcher saw phases
  // A and B and the file still says B, this prints two lines and the read below adds none.
  for (auto& entry : seen) observe(entry.side, std::move(entry.job), entry.at);
  auto now = Steady::now();
  for (const auto& side : sides_)
    for (auto& [id, job] : read(side)) observe(side.name, std::move(job), now);
}

std::vector<StoredPrintJob> JobPhases::newJobs(const std::string& side) const {
  std::vector<StoredPrintJob> jobs;
  auto known = known_.find(side);
  auto fresh = fresh_.find(side);
  // A side that isn't known gives an empty list.
  if (known == known_.end() || fresh == fresh_.end()) return jobs;
  for (const auto& [id, job] : known->second)
    if (fresh->second.count(id)) jobs.push_back(job);
  // The map is ordered by id, so creation order has to be made here.
  std::sort(jobs.begin(), jobs.end(),
            [](const auto& a, const auto& b) { return a.createdAt < b.createdAt; });
  return jobs;
}

}  // namespace kv::stage
