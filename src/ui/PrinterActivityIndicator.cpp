/*
 * Pairs a small tinted symbol with a caption and drives the symbol's opacity from a looping
 * animation. Each value the animation emits goes to the symbol view, which stores it and repaints
 * with it. syncMotion() alone starts and stops the animation; showing and hiding call it, while a
 * desktop setting changed in between takes effect at the next call.
 */
#include "ui/PrinterActivityIndicator.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVariantAnimation>

#include "ui/Appearance.h"
#include "ui/Icons.h"
#include "ui/UiText.h"

namespace kv::ui {

// The printer symbol, drawn at the pulse's opacity.
class PrinterActivityIndicator::SymbolView : public QWidget {
 public:
  explicit SymbolView(QWidget* parent) : QWidget(parent) { setFixedSize(12, 12); }
  void setOpacity(qreal opacity) {
    opacity_ = opacity;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setOpacity(opacity_);
    painter.drawPixmap(
        0, 0,
        tintedPixmap(ui::Symbol::printerFill, size(), accentTone(palette()), devicePixelRatioF()));
  }

 private:
  qreal opacity_ = 1.0;
};

PrinterActivityIndicator::PrinterActivityIndicator(QWidget* parent)
    : QWidget(parent),
      symbol_(new SymbolView(this)),
      text_(new QLabel(qtext(text::info::printing), this)),
      pulse_(new QVariantAnimation(this)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(5);
  row->addWidget(symbol_, 0, Qt::AlignVCenter);
  row->addWidget(text_, 0, Qt::AlignVCenter);
  row->addStretch(1);
  setTextStyle(text_, TextStyle::caption, Tone::accent);
  setToolTip(qtext(text::info::printingHelp));
  setAccessibleName(qtext(text::info::printingAccessible));

  // One loop falls from 1.0 to 0.3 at 600 ms and climbs back, passing 0.65 at 300 ms. Equal ends
  // let the endless repeat (-1) run without a jump.
  pulse_->setStartValue(1.0);
  pulse_->setKeyValueAt(0.5, 0.3);
  pulse_->setEndValue(1.0);
  pulse_->setDuration(1200);
  pulse_->setLoopCount(-1);
  connect(pulse_, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& value) { symbol_->setOpacity(value.toReal()); });
}

bool PrinterActivityIndicator::reduceMotion() {
  return !QApplication::isEffectEnabled(Qt::UI_General);
}

bool PrinterActivityIndicator::isPulsing() const {
  return pulse_->state() == QAbstractAnimation::Running;
}

// Acts only where the wanted and the running state differ, so repeated calls leave a pulse alone
// in mid-cycle.
void PrinterActivityIndicator::syncMotion() {
  bool pulse = isVisible() && !reduceMotion();
  if (pulse && !isPulsing()) {
    pulse_->start();
  } else if (!pulse && isPulsing()) {
    pulse_->stop();
    // Stopping leaves the last value standing: the symbol could stay as faint as 0.3.
    symbol_->setOpacity(1.0);
  }
}

void PrinterActivityIndicator::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  syncMotion();
}

void PrinterActivityIndicator::hideEvent(QHideEvent* event) {
  // Qt clears the visible flag before it sends this event, so syncMotion() finds isVisible() false
  // and stops the pulse.
  QWidget::hideEvent(event);
  syncMotion();
}

}  // namespace kv::ui
