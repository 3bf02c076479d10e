#include "ui/PrinterInfoPopover.h"

#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/PrinterInfoView.h"

namespace kv::ui {

namespace {

// Between the popover and its row.
constexpr int gap = 2;

}  // namespace

PrinterInfoPopover::PrinterInfoPopover(QString rowKey, PrinterInfoSelection selection, QWidget* row)
    : QFrame(row, Qt::Popup),
      rowKey_(std::move(rowKey)),
      view_(new PrinterInfoView(std::move(selection), this)) {
  setAttribute(Qt::WA_DeleteOnClose);
  setFrameShape(QFrame::StyledPanel);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(1, 1, 1, 1);
  layout->addWidget(view_);
  connect(view_, &PrinterInfoView::contentChanged, this, [this] {
    if (isVisible()) place();
  });
}

void PrinterInfoPopover::setSelection(PrinterInfoSelection selection) {
  view_->setSelection(std::move(selection));
}

void PrinterInfoPopover::showAt(QWidget* anchor) {
  anchor_ = anchor;
  place();
  show();
  // Again once shown: a frame the platform puts around it is known only now,
  // and a platform may have moved it as it showed it.
  place();
}

void PrinterInfoPopover::place() {
  if (!anchor_) return;
  // What the popover adds around its view: its frame and margins, and any
  // frame of the platform's.
  QMargins margins = layout()->contentsMargins();
  QSize outside = frameGeometry().size() - size();
  int marginWidth = 2 * frameWidth() + margins.left() + margins.right();
  int marginHeight = 2 * frameWidth() + margins.top() + margins.bottom();
  QRect row(anchor_->mapToGlobal(QPoint(0, 0)), anchor_->size());
  QScreen* screen = anchor_->screen();
  QRect room = screen ? screen->availableGeometry() : QRect();

  int natural = view_->fullHeight() + marginHeight + outside.height();
  int height = natural;
  if (room.isNull()) {
    above_ = true;
  } else {
    // Above when it fits there, else below when it fits there, else on the
    // side with more room, as high as that room.
    int spaceAbove = row.top() - gap - room.top();
    int spaceBelow = room.bottom() - row.bottom() - gap;
    above_ = natural <= spaceAbove || (natural > spaceBelow && spaceAbove >= spaceBelow);
    height = std::min(natural, above_ ? spaceAbove : spaceBelow);
  }
  height = view_->fitHeight(height - marginHeight - outside.height()) + marginHeight;
  setFixedSize(view_->width() + marginWidth, height);
  height += outside.height();

  int x = row.center().x() - (width() + outside.width()) / 2;
  int y = above_ ? row.top() - gap - height : row.bottom() + 1 + gap;
  if (!room.isNull())
    x = std::clamp(x, room.left(),
                   std::max(room.left(), room.right() + 1 - width() - outside.width()));
  move(x, y);
}

}  // namespace kv::ui
