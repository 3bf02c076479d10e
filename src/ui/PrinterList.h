// The content area of the configuration window: the rows of the current tab
// (client: the peer connections that are not revoked; server: the listed local
// printers), or the tab's empty state. Rows are keyed and updated in place on
// every model notice; one timer re-reads their status lines every second.
// It keeps which row the pointer is over and reveals a row's rename and remove
// buttons while the pointer is over it or one of them holds keyboard focus.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>
#include <vector>

#include "ui/PrinterRow.h"

class QLabel;
class QScrollArea;
class QStackedLayout;
class QTimer;
class QVBoxLayout;

namespace kv::ui {

class PrinterList : public QWidget {
  Q_OBJECT
 public:
  PrinterList(ApplicationModel& model, PrinterRowActions actions, QWidget* parent = nullptr);
  ~PrinterList() override;

  // The targets of a tab's rows, in model order.
  static std::vector<PrinterListTarget> targets(const ApplicationModel& model, bool serverTab);

  void setServerTab(bool serverTab);
  bool serverTab() const { return serverTab_; }
  // A model notice: rows come, go, move and update; the empty state follows.
  void refresh();
  // The timer's tick (also callable by tests).
  void refreshStatus();

  std::vector<PrinterRow*> rows() const;
  PrinterRow* row(const QString& key) const;
  // The key of the row under the pointer.
  const std::optional<QString>& hovered() const { return hovered_; }
  // The focus id ("<key>:rename"/":remove") of the row button holding focus.
  std::optional<QString> focusedAction() const;

  QWidget* emptyState() const { return empty_; }
  QLabel* emptyTitle() const { return emptyTitle_; }
  QLabel* emptyLine() const { return emptyLine_; }
  QTimer* statusTimer() const { return timer_; }

 private:
  void setHovered(const QString& key, bool entered);
  void reveal();

  ApplicationModel& model_;
  PrinterRowActions actions_;
  bool serverTab_ = false;
  QStackedLayout* stack_;
  QWidget* empty_;
  QLabel* emptyTitle_;
  QLabel* emptyLine_;
  QScrollArea* scroll_;
  QVBoxLayout* rowsLayout_;
  std::vector<PrinterRow*> rows_;
  std::optional<QString> hovered_;
  QTimer* timer_;
};

}  // namespace kv::ui
