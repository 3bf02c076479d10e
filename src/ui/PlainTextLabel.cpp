/*
 * Breaks plain text into lines and paints them itself, so that long words break anywhere and text
 * beyond a line limit ends in an ellipsis. wrapText serves measuring and painting alike:
 * heightForWidth counts its lines and paintEvent draws them. Both must use the same font, inner
 * width and limit, or the height asked for would not fit the lines drawn. Nothing is cached, so
 * each call wraps the current text afresh.
 */
#include "ui/PlainTextLabel.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QTextLayout>
#include <QToolTip>
#include <algorithm>
#include <cmath>

#include "ui/Appearance.h"

namespace kv::ui {

namespace {

// The text with its line breaks as QTextLayout takes them.
QString flowing(const QString& text) {
  QString result = text;
  // Pairs go first, or their carriage return would stay in the line.
  result.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  result.replace(QLatin1Char('\n'), QChar::LineSeparator);
  return result;
}

QString trimmedEnd(QString line) {
  // QTextLayout counts the separator and the blanks at a break as part of the line. An empty line
  // in the text stays as an empty string: "a\n\nb" gives "a", "" and "b".
  while (!line.isEmpty() && (line.back() == QChar::LineSeparator || line.back().isSpace()))
    line.chop(1);
  return line;
}

}  // namespace

// A maximumLines of 0 means no limit. With 2, the first line is wrapped normally; at the second,
// lines.size() is 1, so the whole rest is elided into it. Line positions refer to flow, which can
// be shorter than text.
WrappedText wrapText(const QString& text, const QFont& font, int width, int maximumLines) {
  WrappedText result;
  width = std::max(width, 1);
  QString flow = flowing(text);
  QTextLayout layout(flow, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    if (maximumLines > 0 && result.lines.size() == maximumLines - 1) {
      // The last line allowed takes the rest, cut to fit.
      QString rest = flow.mid(line.textStart());
      bool broken = rest.contains(QChar::LineSeparator);
      rest.replace(QChar::LineSeparator, QLatin1Char(' '));
      QString cut = QFontMetrics(font).elidedText(rest, Qt::ElideRight, width);
      // A joined line break counts as elided even if everything fits: "a\nb" limited to one line
      // shows "a b".
      result.elided = broken || cut != rest;
      result.lines << cut;
      break;
    }
    result.lines << trimmedEnd(flow.mid(line.textStart(), line.textLength()));
  }
  layout.endLayout();
  // There is at least one line, so empty text still takes up a line's height.
  if (result.lines.isEmpty()) result.lines << QString();
  return result;
}

PlainTextLabel::PlainTextLabel(const QString& text, QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setWordWrap(true);
  setText(text);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

void PlainTextLabel::setMaximumLines(int lines) {
  if (lines == maximumLines_) return;
  // Zero or less lifts the limit. The layout must ask for the height again, and the repaint is
  // needed even if the size stays the same.
  maximumLines_ = std::max(lines, 0);
  updateGeometry();
  update();
}

int PlainTextLabel::horizontalMargins() const {
  QMargins margins = contentsMargins();
  return margins.left() + margins.right() + 2 * margin();
}

int PlainTextLabel::verticalMargins() const {
  QMargins margins = contentsMargins();
  return margins.top() + margins.bottom() + 2 * margin();
}

int PlainTextLabel::textHeight(int lines) const {
  QFontMetrics metrics(font());
  lines = std::max(lines, 1);
  // The leading lies between lines, not below the last: 3 lines with spacing 18 and height 16 take
  // 2 * 18 + 16 = 52.
  return (lines - 1) * metrics.lineSpacing() + metrics.height();
}

WrappedText PlainTextLabel::shown() const {
  // The same inner width that paintEvent uses, so the result matches what is painted.
  return wrapText(text(), font(), contentsRect().width() - 2 * margin(), maximumLines_);
}

int PlainTextLabel::heightForWidth(int width) const {
  int lines = static_cast<int>(
      wrapText(text(), font(), width - horizontalMargins(), maximumLines_).lines.size());
  return textHeight(lines) + verticalMargins();
}

QSize PlainTextLabel::sizeHint() const {
  // As wide as its longest line, but no wider than a comfortable measure: a
  // long text asks for more lines, not for a wider window.
  QFontMetricsF metrics(font());
  qreal natural = 0;
  for (const QString& line : text().split(QLatin1Char('\n')))
    natural = std::max(natural, metrics.horizontalAdvance(line));
  // With an average character width of 7 the cap is 280: a longest line of 500 gives 280 and more
  // lines, one of 120 stays at 120. Rounding up keeps the longest line from wrapping for a
  // fraction of a pixel.
  int width = std::min(static_cast<int>(std::ceil(natural)),
                       static_cast<int>(std::ceil(metrics.averageCharWidth() * 40)));
  width = std::max(width, 1) + horizontalMargins();
  return {width, heightForWidth(width)};
}

QSize PlainTextLabel::minimumSizeHint() const {
  // A few characters wide: wrapping (or eliding) takes care of the rest.
  QFontMetrics metrics(font());
  int width = metrics.horizontalAdvance(QStringLiteral("W…")) + horizontalMargins();
  return {width, textHeight(1) + verticalMargins()};
}

bool PlainTextLabel::event(QEvent* event) {
  // A tooltip set on the label takes precedence; the full text is offered only when isElided
  // reports a cut.
  if (event->type() == QEvent::ToolTip && toolTip().isEmpty() && isElided()) {
    auto* help = static_cast<QHelpEvent*>(event);
    QToolTip::showText(help->globalPos(), plainToolTip(text()), this, rect());
    return true;
  }
  return QLabel::event(event);
}

void PlainTextLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setFont(font());
  painter.setPen(palette().color(foregroundRole()));
  QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
  WrappedText wrapped = wrapText(text(), font(), area.width(), maximumLines_);
  QFontMetrics metrics(font());
  int height = textHeight(static_cast<int>(wrapped.lines.size()));
  // Turns leading alignment into left or right according to the layout direction.
  Qt::Alignment align = QStyle::visualAlignment(layoutDirection(), alignment());
  int y = area.top();
  // bottom() is the last pixel inside, hence the + 1. In an area from 0 with height 100, text 40
  // high starts at 60 for bottom and at 30 for centre.
  if (align & Qt::AlignBottom)
    y = area.bottom() + 1 - height;
  else if (align & Qt::AlignVCenter)
    y = area.top() + (area.height() - height) / 2;
  // y already holds the vertical alignment, so each line is drawn from the top of its own
  // rectangle.
  int flags = static_cast<int>((align & Qt::AlignHorizontal_Mask) | Qt::AlignTop);
  for (const QString& line : wrapped.lines) {
    painter.drawText(QRect(area.left(), y, area.width(), metrics.height()), flags, line);
    y += metrics.lineSpacing();
  }
}

}  // namespace kv::ui
