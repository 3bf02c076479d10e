#include "ui/PrinterInfoPopover.h"

#include <QScreen>
#include <QVBoxLayout>

#include "ui/PrinterInfoView.h"

namespace kv::ui {

PrinterInfoPopover::PrinterInfoPopover(QString rowKey, PrinterInfoSelection selection, QWidget* row)
    : QFrame(row, Qt::Popup),
      rowKey_(std::move(rowKey)),
      view_(new PrinterInfoView(std::move(selection), this)) {
  setAttribute(Qt::WA_DeleteOnClose);
  setFrameShape(QFrame::StyledPanel);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(1, 1, 1, 1);
  layout->setSizeConstraint(QLayout::SetFixedSize);
  layout->addWidget(view_);
}

void PrinterInfoPopover::setSelection(PrinterInfoSelection selection) {
  view_->setSelection(std::move(selection));
}

void PrinterInfoPopover::showAt(QWidget* anchor) {
  adjustSize();
  QRect bounds(anchor->mapToGlobal(QPoint(0, 0)), anchor->size());
  QScreen* screen = anchor->screen();
  QRect room = screen ? screen->availableGeometry() : QRect();
  int x = bounds.center().x() - width() / 2;
  int y = bounds.top() - height() - 2;
  above_ = room.isNull() || y >= room.top();
  if (!above_) y = bounds.bottom() + 2;
  if (!room.isNull()) x = std::clamp(x, room.left(), std::max(room.left(), room.right() - width()));
  move(x, y);
  show();
}

}  // namespace kv::ui
