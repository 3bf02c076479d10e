/*
 * Keeps its own copy of the job list and turns each new list from the application model into the
 * row removals, moves, inserts and data changes that lead from the old rows to the new. data()
 * answers from that copy, but looks up names and directions in the application model on each call.
 * A second copy, of the connection facts, serves only to tell whether the rows need a refresh.
 * Once views can be attached, rows come, go and move only between Qt's begin and end calls, which
 * keeps their indexes right.
 */
#include "ui/JobListModel.h"

#include <algorithm>
#include <set>
#include <string>

#include "app/ApplicationModel.h"
#include "ui/JobDates.h"
#include "ui/JobDisplay.h"

namespace kv::ui {

JobListModel::JobListModel(ApplicationModel& model, QObject* parent)
    : QAbstractListModel(parent), model_(model) {
  // Filled without row signals, as no view can be attached during construction.
  jobs_ = model_.jobs();
  connections_ = factsOf(model_.connections());
  jobsWatch_ = model_.jobsChanged.connect([this] { apply(model_.jobs()); });
  connectionsWatch_ = model_.connectionsChanged.connect([this] { connectionsCopied(); });
}

int JobListModel::rowCount(const QModelIndex& parent) const {
  // A valid parent is itself a row, and rows of a flat list have no children.
  if (parent.isValid()) return 0;
  return static_cast<int>(jobs_.size());
}

QVariant JobListModel::data(const QModelIndex& index, int role) const {
  // The upper bound is checked here because job() uses at(), which throws for a row past the end.
  if (!index.isValid() || index.parent().isValid() || index.row() >= rowCount()) return {};
  const StoredPrintJob& job = this->job(index.row());
  // A lambda, so that only the roles that show a direction pay for the lookup.
  auto direction = [&] { return model_.direction(job); };
  switch (role) {
    case Qt::DisplayRole:
      return JobDisplay::title(job);
    case jobIDRole:
      return QString::fromStdString(job.id);
    case directionTextRole:
      return JobDisplay::directionText(direction());
    case directionSymbolRole:
      return static_cast<int>(JobDisplay::directionSymbol(direction()));
    case senderLineRole:
      if (auto line = JobDisplay::senderLine(job, direction())) return *line;
      // An invalid value, unlike an empty text, tells the delegate to give the row no sender line.
      return {};
    case senderToolTipRole:
      if (direction() != JobDirection::incoming) return {};
      return JobDisplay::senderToolTip(job);
    case printerNameRole:
      return QString::fromStdString(model_.name(job.room));
    case phaseTextRole:
      return JobDisplay::phaseText(job.report.phase);
    case phaseSymbolRole:
      return static_cast<int>(JobDisplay::rowSymbol(job.report.phase));
    case dateRole:
      return JobDates::creationDate(job.createdAt);
    case Qt::AccessibleTextRole: {
      QStringList lines{JobDisplay::title(job), JobDisplay::directionText(direction())};
      if (auto line = JobDisplay::senderLine(job, direction())) lines << *line;
      lines << QString::fromStdString(model_.name(job.room))
            << JobDisplay::phaseText(job.report.phase) << JobDates::creationDate(job.createdAt);
      return lines.join(QStringLiteral(", "));
    }
    default:
      return {};
  }
}

int JobListModel::rowOf(const std::string& id) const {
  for (std::size_t row = 0; row < jobs_.size(); ++row) {
    if (jobs_[row].id == id) return static_cast<int>(row);
  }
  return -1;
}

void JobListModel::apply(const std::vector<StoredPrintJob>& next) {
  // A first fill is announced as one range, three jobs as rows 0 to 2. With an empty list the last
  // row would come out as -1, hence the second test.
  if (jobs_.empty() && !next.empty()) {
    beginInsertRows({}, 0, static_cast<int>(next.size()) - 1);
    jobs_ = next;
    endInsertRows();
    return;
  }
  // For example, rows A B C and next D C A: B is removed, leaving A C; D is inserted at 0, giving
  // D A C; C moves from 2 to 1, giving D C A; A then already matches.
  removeGone(next);
  // Every remaining row's job is in next; walk next and make row i its job i:
  // the same job (changed or not), a later row moved up, or a new job.
  for (std::size_t i = 0; i < next.size(); ++i) {
    int at = static_cast<int>(i);
    if (i < jobs_.size() && jobs_[i].id == next[i].id) {
      // Equal copies send no signal, so unchanged rows are not repainted.
      if (!(jobs_[i] == next[i])) {
        jobs_[i] = next[i];
        Q_EMIT dataChanged(index(at), index(at));
      }
      continue;
    }
    // Rows before i are settled already. When i equals the row count the range is empty and the
    // job counts as new.
    auto later =
        std::find_if(jobs_.begin() + static_cast<std::ptrdiff_t>(std::min(i, jobs_.size())),
                     jobs_.end(), [&](const StoredPrintJob& job) { return job.id == next[i].id; });
    if (later != jobs_.end()) {
      int from = static_cast<int>(later - jobs_.begin());
      // Announced while the old order still stands. The row at i has another id, so from is
      // greater than at, as Qt requires for a move upwards.
      beginMoveRows({}, from, from, {}, at);
      // Rows at to from - 1 each slip down by one and keep their order.
      std::rotate(jobs_.begin() + at, later, later + 1);
      endMoveRows();
      if (!(jobs_[i] == next[i])) {
        jobs_[i] = next[i];
        Q_EMIT dataChanged(index(at), index(at));
      }
      continue;
    }
    beginInsertRows({}, at, at);
    jobs_.insert(jobs_.begin() + at, next[i]);
    endInsertRows();
  }
  // Only a list with one id twice could leave rows over.
  if (jobs_.size() > next.size()) {
    // Rows A A with next A: both pass removeGone, row 0 matches, and row 1 is cut off here.
    beginRemoveRows({}, static_cast<int>(next.size()), static_cast<int>(jobs_.size()) - 1);
    jobs_.resize(next.size());
    endRemoveRows();
  }
}

void JobListModel::removeGone(const std::vector<StoredPrintJob>& next) {
  std::set<std::string> kept;
  for (const auto& job : next) kept.insert(job.id);
  // From the bottom, one run of neighbouring gone rows at a time.
  int row = static_cast<int>(jobs_.size()) - 1;
  // Going upwards, a removal shifts only rows already checked. With rows 1 and 2 gone out of 0 to
  // 3, row 3 is passed, last is 2, row climbs to 1, and 1 to 2 go in one step.
  while (row >= 0) {
    if (kept.count(jobs_[static_cast<std::size_t>(row)].id)) {
      --row;
      continue;
    }
    int last = row;
    while (row > 0 && !kept.count(jobs_[static_cast<std::size_t>(row - 1)].id)) --row;
    beginRemoveRows({}, row, last);
    jobs_.erase(jobs_.begin() + row, jobs_.begin() + last + 1);
    endRemoveRows();
    --row;
  }
}

std::vector<JobListModel::ConnectionFacts> JobListModel::factsOf(
    const std::vector<PrinterConnection>& connections) {
  std::vector<ConnectionFacts> facts;
  facts.reserve(connections.size());
  for (const auto& connection : connections)
    facts.push_back({connection.id, connection.name, connection.role});
  return facts;
}

void JobListModel::connectionsCopied() {
  // The model copies the connections on every pass; most copies are equal.
  auto facts = factsOf(model_.connections());
  // The comparison is by position, so a mere reordering also counts as a change.
  if (facts == connections_) return;
  connections_ = std::move(facts);
  // Without the test an empty list would ask for row -1. No roles are named, so views take all of
  // them as changed.
  if (!jobs_.empty()) Q_EMIT dataChanged(index(0), index(rowCount() - 1));
}

}  // namespace kv::ui
