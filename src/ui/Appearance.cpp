/*
 * Derives the interface's colours from a few fixed ones and a widget's palette, and applies them
 * together with the text styles. toneColor() turns a tone into a colour, either fixed or computed
 * from the palette, and setTone() writes it into the widget's own palette. What is written there
 * is a snapshot of that moment and is not recomputed by itself when the desktop's palette changes.
 * The accent is the costly case: accentTone() searches for a lightness that contrasts enough with
 * the background.
 */
#include "ui/Appearance.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QPalette>
#include <QTextDocument>
#include <QWidget>
#include <algorithm>
#include <cmath>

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

// Each channel is made linear before weighting, because stored values are not proportional to
// light. White has luminance 1 and black 0, giving 1.05 / 0.05 = 21; equal colours give 1. The
// order of the arguments does not matter, and opacity is ignored, so blend a translucent colour
// with composited() first.
double contrastRatio(const QColor& a, const QColor& b) {
  auto luminance = [](const QColor& c) {
    auto channel = [](double v) {
      return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
  };
  double x = luminance(a), y = luminance(b);
  return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

// A share of 0.25 of white over black gives 0.25 in each channel. The opacity of both inputs is
// ignored.
QColor mixed(const QColor& over, const QColor& under, float share) {
  return QColor::fromRgbF(over.redF() * share + under.redF() * (1 - share),
                          over.greenF() * share + under.greenF() * (1 - share),
                          over.blueF() * share + under.blueF() * (1 - share));
}

QColor composited(const QColor& color, const QColor& under) {
  return mixed(color, under, color.alphaF());
}

QColor accentTone(const QPalette& palette) {
  // Text needs 4.5:1; symbols need 3:1, so one tone serves both.
  constexpr double wanted = 4.5;
  const QColor window = palette.color(QPalette::Window);
  const QColor base = palette.color(QPalette::Base);
  // The tone has to read on both backgrounds, so the weaker of the two contrasts counts.
  auto reads = [&](const QColor& tone) {
    return std::min(contrastRatio(tone, window), contrastRatio(tone, base));
  };
  const QColor brand = accentColor();
  float hue = 0, saturation = 0, lightness = 0;
  brand.getHslF(&hue, &saturation, &lightness);
  // The nearest lightness of the brand's hue that reads; lighter first, as
  // dark palettes need. When none does (a mid-grey window under a white
  // base), the one that reads best.
  QColor best = brand;
  // On a white window and base the brand reaches about 6.2:1 and the loop is skipped. On black it
  // reaches about 3.4:1, so the search begins.
  double bestRatio = reads(brand);
  // The brand's lightness is about 0.44, so the tries run 0.44, 0.45, 0.43, 0.46 and so on. Once
  // the darker side falls below 0 it is skipped and only lighter tries remain; 100 steps cover the
  // whole range from any start.
  for (int step = 0; step <= 100 && bestRatio < wanted; ++step) {
    for (int sign : {1, -1}) {
      float shifted = lightness + static_cast<float>(sign * step) / 100.0f;
      if (shifted < 0.0f || shifted > 1.0f) continue;
      QColor tone = QColor::fromHslF(hue, saturation, shifted);
      double ratio = reads(tone);
      // Strictly greater, so of two equal ratios the tone nearer the brand is kept.
      if (ratio > bestRatio) best = tone, bestRatio = ratio;
      if (ratio >= wanted) return tone;
    }
  }
  return best;
}

QColor secondaryColor(const QWidget* widget) {
  QColor text = widget ? widget->palette().color(QPalette::WindowText)
                       : QApplication::palette().color(QPalette::WindowText);
  // The opacity is set, not multiplied, so applying the secondary tone again does not fade the
  // text further. The result is translucent and depends on what lies beneath it.
  text.setAlphaF(0.55f);
  return text;
}

namespace {

// Owned by the widget it watches, so the filter and the stored function go when the widget does.
class PaletteFollower : public QObject {
 public:
  explicit PaletteFollower(QWidget* widget) : QObject(widget) { widget->installEventFilter(this); }
  void follow(std::function<void()> apply) {
    apply_ = std::move(apply);
    apply_();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // If apply sets the widget's palette, the change comes back here. It must therefore arrive at
    // the same colours the second time, or it would go on calling itself.
    if (watched == parent() && event->type() == QEvent::PaletteChange && apply_) apply_();
    // The event is only observed; returning true would keep it from the widget.
    return false;
  }

 private:
  std::function<void()> apply_;
};

struct StyleMetrics {
  int pixelSize;
  QFont::Weight weight;
};

StyleMetrics metrics(TextStyle style) {
  // There is no default case, so a compiler can warn when a new style is left out. The return
  // after the switch covers values outside the enum with the body style.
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

}  // namespace

// The widget must not be null here, although secondaryColor() accepts that. Warning and error are
// fixed colours; the other tones depend on the palette.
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
      return accentTone(widget->palette());
  }
  return widget->palette().color(QPalette::WindowText);
}

void followPalette(QWidget* widget, std::function<void()> apply) {
  auto* follower = widget->findChild<PaletteFollower*>(QString(), Qt::FindDirectChildrenOnly);
  if (!follower) follower = new PaletteFollower(widget);
  follower->follow(std::move(apply));
}

// Only size and weight are replaced; family, italics and the rest come from base.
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
  // Different widgets draw their text from different roles, so all three are set. Without a colour
  // group the call covers every group, so a disabled widget shows this colour too.
  palette.setColor(QPalette::WindowText, color);
  palette.setColor(QPalette::Text, color);
  palette.setColor(QPalette::ButtonText, color);
  widget->setPalette(palette);
}

void setTextStyle(QWidget* widget, TextStyle style, Tone tone) {
  widget->setFont(font(style, widget->font()));
  // Primary leaves the palette untouched, so the widget goes on inheriting its text colour. It
  // also means that a primary call does not undo a tone set earlier.
  if (tone != Tone::primary) setTone(widget, tone);
}

QLabel* textLabel(const QString& text, TextStyle style, Tone tone, QWidget* parent) {
  auto* label = new QLabel(parent);
  // Set before the text, so the text is never examined for markup.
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
