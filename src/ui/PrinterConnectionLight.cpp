/*
 * Paints a small circle whose colour follows a stored flag; set() updates flag and label, and asks
 * for a repaint only when the flag changes.
 */
#include "ui/PrinterConnectionLight.h"

#include <QPainter>

#include "ui/Appearance.h"

namespace kv::ui {

PrinterConnectionLight::PrinterConnectionLight(QWidget* parent) : QWidget(parent) {
  setFixedSize(8, 8);
}

void PrinterConnectionLight::set(bool ready, const QString& label) {
  if (ready_ != ready) {
    ready_ = ready;
    update();
  }
  // Checked apart from the flag, since the label can change while readiness stays the same.
  if (toolTip() != label) {
    setToolTip(label);
    setAccessibleName(label);
  }
}

QColor PrinterConnectionLight::color() const {
  return ready_ ? readyColor() : warningColor();
}

void PrinterConnectionLight::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(color());
  painter.drawEllipse(QRectF(0, 0, 8, 8));
}

}  // namespace kv::ui
