#include "ui/ProminentButton.h"

#include <QEvent>
#include <QPalette>
#include <QPushButton>

#include "ui/Appearance.h"

namespace kv::ui {

void makeProminent(QPushButton* button, const QColor& tint, const QColor& labelColor) {
  QPalette palette = button->palette();
  QColor fill = tint.isValid() ? tint : accentColor();
  for (auto group : {QPalette::Active, QPalette::Inactive}) {
    palette.setColor(group, QPalette::Button, fill);
    if (labelColor.isValid()) palette.setColor(group, QPalette::ButtonText, labelColor);
  }
  button->setPalette(palette);
  button->setAutoFillBackground(false);
}

BrandProminentLabel* BrandProminentLabel::attach(QPushButton* button) {
  return new BrandProminentLabel(button);
}

BrandProminentLabel::BrandProminentLabel(QPushButton* button) : QObject(button), button_(button) {
  button->installEventFilter(this);
  update();
}

QColor BrandProminentLabel::labelColor(bool enabled, bool windowActive, const QColor& primary) {
  return enabled && windowActive ? onAccentColor() : primary;
}

bool BrandProminentLabel::eventFilter(QObject* watched, QEvent* event) {
  if (watched == button_) {
    switch (event->type()) {
      case QEvent::EnabledChange:
      // Window (de)activation reaches visible children as these two.
      case QEvent::WindowActivate:
      case QEvent::WindowDeactivate:
      case QEvent::ActivationChange:
      case QEvent::Show:
      case QEvent::ParentChange:
        update();
        break;
      default:
        break;
    }
  }
  return QObject::eventFilter(watched, event);
}

void BrandProminentLabel::update() {
  QPalette palette = button_->palette();
  QColor primary = button_->parentWidget()
                       ? button_->parentWidget()->palette().color(QPalette::WindowText)
                       : palette.color(QPalette::WindowText);
  QColor color = labelColor(button_->isEnabled(), button_->isActiveWindow(), primary);
  // Disabled buttons draw from the Disabled group: set every group alike.
  for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    palette.setColor(group, QPalette::ButtonText, color);
  }
  button_->setPalette(palette);
}

}  // namespace kv::ui
