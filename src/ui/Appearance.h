// The interface's colours and text styles. Sizes are logical pixels (the
// design's points). The brand colours are "AccentColor" (fills: prominent
// buttons, selections) and "OnAccentColor" (labels on the accent); text and
// glyphs in the accent take its tone for the palette (accentTone), so they read
// in light and dark palettes alike.
//
//   ui::setTextStyle(label, ui::TextStyle::caption, ui::Tone::secondary);
#pragma once

#include <QColor>
#include <QFont>
#include <functional>

class QLabel;
class QPalette;
class QWidget;

namespace kv::ui {

QColor accentColor();
QColor onAccentColor();
// The accent for text and symbols on the palette's window and base: the brand
// blue where it reads there at 4.5:1, else the same hue as little lighter
// (a dark palette) or darker as that takes.
QColor accentTone(const QPalette& palette);
// The contrast ratio of two opaque colours as the accessibility guidelines
// count it (1 to 21).
double contrastRatio(const QColor& a, const QColor& b);
// over and under mixed, share (0 to 1) of over; opaque.
QColor mixed(const QColor& over, const QColor& under, float share);
// What a colour, at its opacity, shows when painted over an opaque one.
QColor composited(const QColor& color, const QColor& under);
// Error lines and warnings: orange; the rename sheet's error: red.
QColor warningColor();
QColor errorColor();
QColor readyColor();  // the green of a ready connection light
// The dimmed text colour of hints and notes, derived from the widget's palette.
QColor secondaryColor(const QWidget* widget);

enum class TextStyle {
  body,
  headline,  // body size, semibold
  callout,
  subheadline,  // with medium weight where the design says so
  caption,
  caption2,
  title2,
  heading28,  // the page heading's title: 28, semibold
};

QFont font(TextStyle style, const QFont& base = QFont());

enum class Tone { primary, secondary, warning, error, accent };

// The colour of a tone in the widget's palette.
QColor toneColor(const QWidget* widget, Tone tone);

// Runs apply now and again whenever the widget's palette changes (a desktop
// switching between light and dark), so what it draws in colours taken from
// the palette (a symbol's pixmap) follows. One per widget: a later call
// replaces the earlier one.
void followPalette(QWidget* widget, std::function<void()> apply);

// Sets the widget's font and, unless primary, its text colour.
void setTextStyle(QWidget* widget, TextStyle style, Tone tone = Tone::primary);
// Sets only the text colour of a widget.
void setTone(QWidget* widget, Tone tone);
// A label that shows text verbatim (plain text), wrapping, in a style and tone.
QLabel* textLabel(const QString& text, TextStyle style, Tone tone = Tone::primary,
                  QWidget* parent = nullptr);
// A tooltip that shows text exactly as it is: tooltips take markup, and a
// name from the other computer must not style or load anything.
QString plainToolTip(const QString& text);

}  // namespace kv::ui
