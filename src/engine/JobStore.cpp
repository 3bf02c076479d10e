// The job store: the one way a job is written, the phase step through which
// the engine changes a job's status, and the orders in which it lists jobs.
// Nothing here suspends, so the callers' steps "without a wait" hold.
#include <algorithm>

#include "base/Json.h"
#include "base/Uuid.h"
#include "engine/EngineText.h"
#include "engine/PrintEngine.h"
#include "records/TransferError.h"

namespace kv {

// Tells setPhase from which phases the print system has the document, so that its blocks and
// sealed manifest can go. Sending is not among them: the worker still reads the blocks then.
bool PrintEngine::handedOff(JobPhase phase) {
  switch (phase) {
    case JobPhase::submitted:
    case JobPhase::pending:
    case JobPhase::printing:
    case JobPhase::paused:
    case JobPhase::completed:
    case JobPhase::unconfirmed:
      return true;
    default:
      return false;
  }
}

// The file is written before the map, so a write that throws leaves the engine on the earlier
// record. The hook sees a job only once both hold it.
void PrintEngine::save(const StoredPrintJob& job) {
  if (!isUuid(job.id)) throw TransferError(TransferText::invalidJobID);
  auto text = dumpJson(job.toJson());
  durableWrite(asBytes(text), jobFile(job.id), options_.fileWrites);
  jobs_[job.id] = job;
  if (hooks_ && hooks_->jobWritten) hooks_->jobWritten(job);
}

// Works on a copy of the stored job. Fields the caller leaves empty keep their earlier values, so
// a message stays until another replaces it.
void PrintEngine::setPhase(const std::string& id, JobPhase phase, const ReportFields& fields) {
  auto found = jobs_.find(id);
  if (found == jobs_.end()) throw TransferError(EngineText::jobMissingLocally);
  StoredPrintJob job = found->second;

  JobReport report = job.report;
  report.phase = phase;
  if (fields.message) report.message = *fields.message;
  if (fields.nativeJobID) report.nativeJobID = fields.nativeJobID;
  if (fields.reasons) report.reasons = *fields.reasons;
  if (fields.printerReasons) report.printerReasons = *fields.printerReasons;
  if (fields.transport) report.transport = fields.transport;
  // A status reading that changes nothing ends here, without a write or a new revision to publish.
  if (report == job.report) return;

  // publishReport compares this with lastRemoteRevision: with 4 accepted, the step to 5 makes the
  // report due again.
  report.revision += 1;
  report.updatedAt = options_.clock.now();
  job.report = std::move(report);
  // The sealed text is bound to its revision; kept, it would be uploaded as the new revision with
  // the old report inside.
  job.statusCiphertext.reset();
  // Saved before the blocks go: a crash in between leaves spare blocks, not a job that still needs
  // deleted ones.
  save(job);

  if (phase.terminal() || handedOff(phase)) {
    releaseBlocksQuietly(id);
    // This second save leaves the revision alone, since the report is unchanged.
    if (job.ciphertext) {
      job.ciphertext.reset();
      save(job);
    }
  }
}

asio::awaitable<void> PrintEngine::changePhase(std::string id, JobPhase phase,
                                               ReportFields fields) {
  // The task holds its own copies and a shared pointer, so the engine and the arguments live until
  // it has run.
  return executor_.run([self = shared_from_this(), id, phase, fields]() -> asio::awaitable<void> {
    self->setPhase(id, phase, fields);
    co_return;
  });
}

asio::awaitable<void> PrintEngine::releasePayload(std::string id) {
  return executor_.run([self = shared_from_this(), id]() -> asio::awaitable<void> {
    self->payloadStore().release(id);
    co_return;
  });
}

void PrintEngine::releaseBlocksQuietly(const std::string& id) const {
  try {
    payloadStore().release(id);
  } catch (const std::exception&) {
    // The blocks stay until a later release, the next start or the purge.
  }
}

// A job that has already ended keeps its outcome.
void PrintEngine::endExpiredTransfer(const std::string& id) {
  auto found = jobs_.find(id);
  if (found == jobs_.end() || found->second.report.phase.terminal()) return;
  setPhase(id, JobPhase::failed, {.message = EngineText::transferExpired});
  dropDocument(id);
}

// A job of unknown direction is judged by its connection's role; without a connection it counts as
// not outgoing.
bool PrintEngine::outgoing(const StoredPrintJob& job) const {
  if (job.direction != JobDirection::unknown) return job.direction == JobDirection::outgoing;
  const auto* connection = findConnection(job.room);
  return connection && connection->role == StationRole::peer;
}

// The cutoff itself is excluded: with 100, a job created at 99 fails and one at 100 waits on. Jobs
// in preparing_ are spared.
void PrintEngine::failWaitingForDocument(double cutoff, const std::string& message) {
  auto waiting = listJobs(JobOrder::oldestFirst, [this, cutoff](const StoredPrintJob& job) {
    return job.report.phase == JobPhase::awaitingDocument && job.createdAt < cutoff &&
           outgoing(job) && !preparing_.contains(job.id);
  });
  // The phase step releases whatever blocks a cut-short preparation left.
  for (const auto& job : waiting) setPhase(job.id, JobPhase::failed, {.message = message});
}

// Unlike the quiet release, a failure here reaches the caller, and the manifest then stays.
void PrintEngine::dropDocument(const std::string& id) {
  payloadStore().release(id);
  auto found = jobs_.find(id);
  if (found == jobs_.end() || !found->second.ciphertext) return;
  StoredPrintJob job = found->second;
  job.ciphertext.reset();
  save(job);
}

// Returns copies, so callers may save while looping, but must look a job up again for its current
// state. Equal keys keep the map's order.
std::vector<StoredPrintJob> PrintEngine::listJobs(
    JobOrder order, const std::function<bool(const StoredPrintJob&)>& keep) const {
  std::vector<StoredPrintJob> list;
  for (const auto& [id, job] : jobs_)
    if (!keep || keep(job)) list.push_back(job);
  switch (order) {
    case JobOrder::newestFirst:
      std::stable_sort(list.begin(), list.end(),
                       [](const auto& a, const auto& b) { return a.createdAt > b.createdAt; });
      break;
    case JobOrder::oldestFirst:
      std::stable_sort(list.begin(), list.end(),
                       [](const auto& a, const auto& b) { return a.createdAt < b.createdAt; });
      break;
    case JobOrder::byLocalNumber:
      std::stable_sort(list.begin(), list.end(),
                       [](const auto& a, const auto& b) { return a.localNumber < b.localNumber; });
      break;
  }
  return list;
}

// Stores nothing: until the caller saves the job, another call would get the same local number.
StoredPrintJob PrintEngine::newJob(std::string id, std::string room, std::string title,
                                   PrintOptions options, JobDirection direction) const {
  double now = options_.clock.now();
  StoredPrintJob job;
  job.id = std::move(id);
  job.room = std::move(room);
  job.localNumber = nextLocalNumber();
  job.title = std::move(title);
  job.options = std::move(options);
  job.report = JobReport{};
  // Above lastRemoteRevision 0, so the first report is already due.
  job.report.revision = 1;
  job.report.phase = JobPhase::awaitingDocument;
  job.report.updatedAt = now;
  job.createdAt = now;
  job.lastRemoteRevision = 0;
  job.payloadVersion = payload::manifestVersion;
  job.direction = direction;
  return job;
}

// Numbers 1, 2 and 5 give 6, and an empty store gives 1; gaps are not filled.
std::int64_t PrintEngine::nextLocalNumber() const {
  std::int64_t highest = 0;
  for (const auto& [id, job] : jobs_) highest = std::max(highest, job.localNumber);
  return highest + 1;
}

}  // namespace kv
