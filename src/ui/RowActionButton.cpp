/*
 * A tool button that hides by skipping its painting rather than by being hidden, so its layout
 * place and focus remain. setRevealed switches painting and mouse handling together, and tint
 * rebuilds the icon when the palette or enabled state changes.
 */
#include "ui/RowActionButton.h"

#include <QEvent>

#include "ui/Appearance.h"

namespace kv::ui {

RowActionButton::RowActionButton(Symbol symbol, const QString& help, QString focusID,
                                 QWidget* parent)
    : QToolButton(parent), symbol_(symbol), focusID_(std::move(focusID)) {
  setAutoRaise(true);
  setIconSize(QSize(16, 16));
  setToolTip(help);
  setFocusPolicy(Qt::StrongFocus);
  // Matches the initial revealed_ = false; setRevealed(false) would return early and not set it.
  setAttribute(Qt::WA_TransparentForMouseEvents, true);
  tint();
}

void RowActionButton::setRevealed(bool revealed) {
  if (revealed_ == revealed) return;
  revealed_ = revealed;
  setAttribute(Qt::WA_TransparentForMouseEvents, !revealed);
  update();
}

void RowActionButton::paintEvent(QPaintEvent* event) {
  if (revealed_) QToolButton::paintEvent(event);
}

void RowActionButton::changeEvent(QEvent* event) {
  QToolButton::changeEvent(event);
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::EnabledChange) tint();
}

void RowActionButton::tint() {
  QColor color = secondaryColor(this);
  // Halves the existing alpha, so an already translucent colour becomes fainter still.
  if (!isEnabled()) color.setAlphaF(color.alphaF() * 0.5f);
  QIcon tinted(tintedPixmap(symbol_, iconSize(), color, devicePixelRatioF()));
  // Disabled draws from the same pixmap (already dimmed above).
  tinted.addPixmap(tintedPixmap(symbol_, iconSize(), color, devicePixelRatioF()), QIcon::Disabled);
  setIcon(tinted);
}

}  // namespace kv::ui
