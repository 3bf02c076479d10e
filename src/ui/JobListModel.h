// The history's rows as a Qt list model over ApplicationModel::jobs: one row
// per job in the model's order (newest first), keyed by job id. Each copy of
// the jobs is applied in place: a changed job changes its row, new jobs are
// inserted, gone ones removed, moved ones moved, so the view's scroll
// position, current row and hovered row stay with their jobs. The printer's
// name and the direction are read from the application model whenever a row
// is asked for them; when a copy of the connections changes a name or a role,
// every row is refreshed.
//
//   auto* rows = new ui::JobListModel(model, parent);
//   view->setModel(rows);
//   const StoredPrintJob& job = rows->job(index.row());
#pragma once

#include <QAbstractListModel>
#include <vector>

#include "app/Signal.h"
#include "records/TransferModels.h"

namespace kv {
class ApplicationModel;
}

namespace kv::ui {

class JobListModel : public QAbstractListModel {
  Q_OBJECT
 public:
  enum Role {
    jobIDRole = Qt::UserRole + 1,
    directionTextRole,    // "Eingehend" …
    directionSymbolRole,  // int: ui::Symbol
    senderLineRole,       // "Von: …" or "Absender unbekannt"; none unless incoming
    senderToolTipRole,    // none unless incoming
    printerNameRole,
    phaseTextRole,
    phaseSymbolRole,  // int: ui::Symbol
    dateRole,         // the creation date, date only
  };

  // Follows the model's jobs and connections from now on.
  explicit JobListModel(ApplicationModel& model, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  // DisplayRole: the title ("Dokument" when empty); AccessibleTextRole: the
  // row's lines in one text; and the roles above.
  QVariant data(const QModelIndex& index, int role) const override;

  const StoredPrintJob& job(int row) const { return jobs_.at(static_cast<std::size_t>(row)); }
  // The row of the job with that id, or -1.
  int rowOf(const std::string& id) const;

 private:
  // Brings the rows to the model's list, in place.
  void apply(const std::vector<StoredPrintJob>& next);
  void removeGone(const std::vector<StoredPrintJob>& next);
  // Refreshes every row when a connection's name or role changed.
  void connectionsCopied();

  // What the rows read of the connections: id, name, role, in the model's order.
  struct ConnectionFacts {
    std::string id;
    std::string name;
    StationRole role;
    friend bool operator==(const ConnectionFacts&, const ConnectionFacts&) = default;
  };
  static std::vector<ConnectionFacts> factsOf(const std::vector<PrinterConnection>& connections);

  ApplicationModel& model_;
  std::vector<StoredPrintJob> jobs_;
  std::vector<ConnectionFacts> connections_;
  Subscription jobsWatch_;
  Subscription connectionsWatch_;
};

}  // namespace kv::ui
