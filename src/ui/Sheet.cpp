#include "ui/Sheet.h"

#include <QCloseEvent>
#include <QLayout>
#include <QPushButton>

namespace kv::ui {

Sheet::Sheet(QWidget* window) : QDialog(window) {
  setWindowModality(Qt::WindowModal);
  setAttribute(Qt::WA_DeleteOnClose);
  setSizeGripEnabled(false);
}

void Sheet::setCancelButton(QPushButton* button) {
  cancel_ = button;
}

bool Sheet::closingRefused() const {
  return cancel_ && !cancel_->isEnabled();
}

void Sheet::dismiss() {
  dismissing_ = true;
  QDialog::reject();
  dismissing_ = false;
}

void Sheet::reject() {
  // Escape and the window manager's close both end here.
  if (closingRefused() && !dismissing_) return;
  QDialog::reject();
}

std::optional<int> Sheet::heightForFixedWidth() const {
  bool fixedWidth = minimumWidth() == maximumWidth();
  bool fixedHeight = minimumHeight() == maximumHeight();
  if (!fixedWidth || fixedHeight || !layout() || !layout()->hasHeightForWidth())
    return std::nullopt;
  return layout()->totalHeightForWidth(minimumWidth());
}

QSize Sheet::sizeHint() const {
  // What the window is first made at: the content's height at the sheet's
  // width, not at the width the content would like.
  if (auto height = heightForFixedWidth()) return {minimumWidth(), *height};
  return QDialog::sizeHint();
}

void Sheet::fitHeight() {
  auto height = heightForFixedWidth();
  if (!height) return;
  setMinimumHeight(*height);
  if (this->height() != *height) resize(width(), *height);
}

void Sheet::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  fitHeight();
}

bool Sheet::event(QEvent* event) {
  bool handled = QDialog::event(event);
  // The content changed: the layout has taken it in, the height follows.
  if (event->type() == QEvent::LayoutRequest) fitHeight();
  return handled;
}

void Sheet::closeEvent(QCloseEvent* event) {
  if (closingRefused() && !dismissing_) {
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

}  // namespace kv::ui
