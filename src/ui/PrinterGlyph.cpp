/*
 * Paints a tinted symbol in the middle of a fixed-size widget that takes no focus.
 */
#include "ui/PrinterGlyph.h"

#include <QPainter>

#include "ui/Appearance.h"
#include "ui/Icons.h"

namespace kv::ui {

PrinterGlyph::PrinterGlyph(QWidget* parent) : QWidget(parent) {
  setFixedSize(26, 22);
  setFocusPolicy(Qt::NoFocus);
  // Clicks and hover pass through to the widget beneath.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void PrinterGlyph::paintEvent(QPaintEvent*) {
  // The artwork is square: fitting it into 24 × 22 gives 22 × 22.
  QSize box(22, 22);
  QPixmap pixmap =
      tintedPixmap(Symbol::menuBarIcon, box, accentTone(palette()), devicePixelRatioF());
  QPainter painter(this);
  // At 26 × 22 this gives x = 2 and y = 0.
  painter.drawPixmap(QPoint((width() - box.width()) / 2, (height() - box.height()) / 2), pixmap);
}

}  // namespace kv::ui
