// The read-only questions of the views: status lights, status lines, icons.
// Each reads the clock once; none changes anything.
#include "app/ModelSupport.h"
#include "printing/PrinterMessages.h"
#include "records/PrinterActivity.h"

namespace kv {

namespace {

// A connection counts as connected while the host's last publication is less
// than this old.
constexpr double freshness = 45.0;
constexpr std::int64_t stoppedState = 5;

}  // namespace

// A connection without an entry in lastSeen_ is not fresh. The bound is strict: last seen at
// 100.0, it is fresh at 144.9 and no longer at 145.0. The caller passes now, so that one question
// judges all its connections by the same clock reading.
bool ApplicationModel::fresh(const std::string& connectionID, double now) const {
  auto seen = lastSeen_.find(connectionID);
  return seen != lastSeen_.end() && now - seen->second < freshness;
}

// Returns copies, so a caller can walk the result across suspensions even if connections_ is
// replaced meanwhile. One queue may have several shares; the result is empty when it has none.
std::vector<PrinterConnection> ApplicationModel::activeShares(
    const std::vector<PrinterConnection>& connections, const std::string& printerID) const {
  std::vector<PrinterConnection> shares;
  for (const auto& connection : connections) {
    if (connection.role == StationRole::host && connection.localQueue == printerID &&
        !connection.revoked)
      shares.push_back(connection);
  }
  return shares;
}

bool ApplicationModel::serviceAvailable() const {
  for (const auto& relay : relays_)
    if (relay.reachable == true) return true;
  return false;
}

// An error of a single connection is enough for false, and so is one stale connection that is not
// revoked. With no connections at all the answer is true as long as a relay is reachable and no
// error is set.
bool ApplicationModel::connectionReady() const {
  double now = clock_.now();
  if (!serviceAvailable()) return false;
  if (error_) return false;
  if (!connectionErrors_.empty()) return false;
  if (!installationErrors_.empty()) return false;
  for (const auto& connection : connections_)
    if (!connection.revoked && !fresh(connection.id, now)) return false;
  return true;
}

// The direction stored with the job wins. Otherwise the job's room is matched against the
// connection ids, and a job whose connection is no longer listed stays unknown.
JobDirection ApplicationModel::direction(const StoredPrintJob& job) const {
  if (job.direction) return *job.direction;
  for (const auto& connection : connections_) {
    if (connection.id == job.room)
      return connection.role == StationRole::host ? JobDirection::incoming : JobDirection::outgoing;
  }
  return JobDirection::unknown;
}

// Does not go through fresh: the time of the last publication, or nothing when there was none, is
// handed to PrinterActivity::isPrinting together with the clock reading.
bool ApplicationModel::remotePrinting(const PrinterConnection& connection) const {
  double now = clock_.now();
  if (connectionErrors_.count(connection.id)) return false;
  auto capability = capabilities_.find(connection.id);
  if (capability == capabilities_.end()) return false;
  std::optional<double> observed;
  if (auto seen = lastSeen_.find(connection.id); seen != lastSeen_.end()) observed = seen->second;
  return PrinterActivity::isPrinting(static_cast<int>(capability->second.printerState),
                                     capability->second.reasons, observed, now);
}

bool ApplicationModel::localPrinting(const LocalPrinter& printer) const {
  return PrinterActivity::isPrinting(printer.state, printer.reasons, printers_->statusRefreshedAt(),
                                     clock_.now());
}

bool ApplicationModel::printerReady(const PrinterConnection& connection) const {
  double now = clock_.now();
  if (installationErrors_.count(connection.id)) return false;
  if (connectionErrors_.count(connection.id)) return false;
  if (!fresh(connection.id, now)) return false;
  auto found = capabilities_.find(connection.id);
  if (found == capabilities_.end()) return false;
  const auto& capability = found->second;
  if (capability.readOnly == true) return false;
  if (capability.printerState == stoppedState) return false;
  if (PrinterMessages::explain(capability.reasons)) return false;
  return installedQueues_.count(connection.id) > 0;
}

// The conditions of the printer itself come first; after them one usable share is enough. A
// read-only share does not count, so a printer shared only that way is not ready.
bool ApplicationModel::localPrinterReady(const LocalPrinter& printer) const {
  double now = clock_.now();
  auto shares = activeShares(connections_, printer.id);
  if (shares.empty()) return false;
  if (printer.state == stoppedState) return false;
  if (printer.accepting == 0) return false;
  if (PrinterMessages::explain(printer.reasons)) return false;
  for (const auto& share : shares) {
    if (share.readOnly != true && !connectionErrors_.count(share.id) && fresh(share.id, now))
      return true;
  }
  return false;
}

}  // namespace kv
