#include "ui/Appearance.h"

#include <QApplication>
#include <QLabel>
#include <QPalette>
#include <QTextDocument>
#include <QWidget>

namespace kv::ui {

QColor accentColor() {
  return QColor(0x2f, 0x5f, 0xb3);
}
QColor onAccentColor() {
  return QColor(203, 255, 140);
}
QColor warningColor() {
  return QColor(0xd9, 0x6c, 0x00);
}
QColor errorColor() {
  return QColor(0xd7, 0x00, 0x15);
}
QColor readyColor() {
  return QColor(0x28, 0xa7, 0x45);
}

QColor secondaryColor(const QWidget* widget) {
  QColor text = widget ? widget->palette().color(QPalette::WindowText)
                       : QApplication::palette().color(QPalette::WindowText);
  text.setAlphaF(0.55f);
  return text;
}

namespace {

struct StyleMetrics {
  int pixelSize;
  QFont::Weight weight;
};

StyleMetrics metrics(TextStyle style) {
  switch (style) {
    case TextStyle::body:
      return {13, QFont::Normal};
    case TextStyle::headline:
      return {13, QFont::DemiBold};
    case TextStyle::callout:
      return {12, QFont::Normal};
    case TextStyle::subheadline:
      return {11, QFont::Medium};
    case TextStyle::caption:
      return {11, QFont::Normal};
    case TextStyle::caption2:
      return {10, QFont::Normal};
    case TextStyle::title2:
      return {17, QFont::DemiBold};
    case TextStyle::heading28:
      return {28, QFont::DemiBold};
  }
  return {13, QFont::Normal};
}

QColor toneColor(const QWidget* widget, Tone tone) {
  switch (tone) {
    case Tone::primary:
      return widget->palette().color(QPalette::WindowText);
    case Tone::secondary:
      return secondaryColor(widget);
    case Tone::warning:
      return warningColor();
    case Tone::error:
      return errorColor();
    case Tone::accent:
      return accentColor();
  }
  return widget->palette().color(QPalette::WindowText);
}

}  // namespace

QFont font(TextStyle style, const QFont& base) {
  QFont result = base;
  StyleMetrics m = metrics(style);
  result.setPixelSize(m.pixelSize);
  result.setWeight(m.weight);
  return result;
}

void setTone(QWidget* widget, Tone tone) {
  QPalette palette = widget->palette();
  QColor color = toneColor(widget, tone);
  palette.setColor(QPalette::WindowText, color);
  palette.setColor(QPalette::Text, color);
  palette.setColor(QPalette::ButtonText, color);
  widget->setPalette(palette);
}

void setTextStyle(QWidget* widget, TextStyle style, Tone tone) {
  widget->setFont(font(style, widget->font()));
  if (tone != Tone::primary) setTone(widget, tone);
}

QLabel* textLabel(const QString& text, TextStyle style, Tone tone, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  label->setWordWrap(true);
  setTextStyle(label, style, tone);
  return label;
}

QString plainToolTip(const QString& text) {
  // Escaped and marked as rich text, so nothing in it is read as markup.
  return Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
}

}  // namespace kv::ui
