// The content of the history window: while the model has no jobs, the empty
// state (clock symbol, "Noch keine Aufträge" and its description); otherwise
// the list of every job in the model's order (JobListModel drawn by
// JobRowDelegate). Choosing a row (click, Return) opens the job's detail sheet;
// one sheet at a time: while one is open, further choices change nothing.
//
//   auto* view = new ui::HistoryView(model, window);
#pragma once

#include <QPointer>
#include <QWidget>

#include "app/Signal.h"
#include "ui/JobDetailView.h"

class QListView;
class QStackedWidget;

namespace kv {
class ApplicationModel;
}

namespace kv::ui {

class JobListModel;

class HistoryView : public QWidget {
  Q_OBJECT
 public:
  HistoryView(ApplicationModel& model, QWidget* parent = nullptr);

  QListView* list() const { return list_; }
  JobListModel* rows() const { return rows_; }
  QWidget* emptyState() const { return empty_; }
  // True while the list (not the empty state) is shown.
  bool showsList() const;
  // The open detail sheet, or nullptr.
  JobDetailView* detail() const { return detail_; }

  // What choosing a row does: opens its sheet unless one is open.
  void choose(const QModelIndex& index);

 private:
  QWidget* makeEmptyState();
  void showContent();

  ApplicationModel& model_;
  JobListModel* rows_;
  QStackedWidget* stack_;
  QWidget* empty_;
  QListView* list_;
  QPointer<JobDetailView> detail_;
  Subscription jobsWatch_;
};

}  // namespace kv::ui
