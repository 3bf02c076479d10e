#include "ui/Sheet.h"

#include <QCloseEvent>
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

void Sheet::closeEvent(QCloseEvent* event) {
  if (closingRefused() && !dismissing_) {
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

}  // namespace kv::ui
