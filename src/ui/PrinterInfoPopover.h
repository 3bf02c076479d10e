// The information popover of a printer row: a popup holding PrinterInfoView,
// above its row (below when the screen has no room above). A click outside
// closes it; that click still reaches what it was aimed at, so pressing another
// row's information button opens that row's popover.
#pragma once

#include <QFrame>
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
  // Shows it above anchor (or below when there is no room above).
  void showAt(QWidget* anchor);
  // True when it sits above its anchor.
  bool above() const { return above_; }

 private:
  QString rowKey_;
  PrinterInfoView* view_;
  bool above_ = true;
};

}  // namespace kv::ui
