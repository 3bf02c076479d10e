// The information popover of a printer row: a popup holding PrinterInfoView,
// above its row, or below when only there is room for it. It is placed again
// whenever its content changes (the facts replacing the loading line), so it
// never grows over its row, and it is never higher than the screen's room on
// the side it takes: the supply rows scroll then. A click outside closes it;
// that click still reaches what it was aimed at, so pressing another row's
// information button opens that row's popover.
#pragma once

#include <QFrame>
#include <QPointer>
#include <QString>

#include "ui/PrinterInfoSelection.h"

namespace kv::ui {

class PrinterInfoView;

class PrinterInfoPopover : public QFrame {
  Q_OBJECT
 public:
  // Parented to the row: it goes with it.
  PrinterInfoPopover(QString rowKey, PrinterInfoSelection selection, QWidget* row);

  const QString& rowKey() const { return rowKey_; }
  PrinterInfoView* view() const { return view_; }
  void setSelection(PrinterInfoSelection selection);
  // Shows it next to anchor, and keeps it there as its content changes.
  void showAt(QWidget* anchor);
  // True when it sits above its anchor.
  bool above() const { return above_; }

 private:
  void place();

  QString rowKey_;
  PrinterInfoView* view_;
  QPointer<QWidget> anchor_;
  bool above_ = true;
};

}  // namespace kv::ui
