// The interface's colours and text styles. Sizes are logical pixels (the
// design's points). The brand colours are "AccentColor" (tints, glyphs,
// prominent buttons) and "OnAccentColor" (labels on the accent).
//
//   ui::setTextStyle(label, ui::TextStyle::caption, ui::Tone::secondary);
#pragma once

#include <QColor>
#include <QFont>

class QWidget;
class QLabel;

namespace kv::ui {

QColor accentColor();
QColor onAccentColor();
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
