/*
 * Draws a history row by hand: the phase symbol, a left column with title, direction, optional
 * sender and printer, and a right column with phase and date. layout() works out the rectangles
 * from the row's fonts and texts; paint() draws into them and helpEvent() tests the mouse against
 * them, so the tooltip's area is exactly where the sender line is drawn. sizeHint() takes its
 * height from the same Heights that layout() uses to centre the columns. Nothing is stored between
 * calls: texts and symbols are read from the index by role each time.
 */
#include "ui/JobRowDelegate.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>
#include <algorithm>
#include <cmath>

#include "ui/Appearance.h"
#include "ui/Icons.h"
#include "ui/JobListModel.h"

namespace kv::ui {

namespace {

constexpr int verticalMargin = 8;
constexpr int horizontalMargin = 12;
constexpr int itemSpacing = 14;
// Heights adds this gap up and layout() steps down by it, so a line added in one must be added in
// the other.
constexpr int lineSpacing = 5;
constexpr int symbolSize = 20;
constexpr int directionSymbolGap = 4;

// Derived from the option's font wherever a row is measured or drawn; measuring with one font and
// drawing with another would misplace or cut off texts.
struct Fonts {
  QFont title;
  QFont direction;
  QFont caption;
  QFont phase;

  explicit Fonts(const QFont& base)
      : title(font(TextStyle::headline, base)),
        direction(font(TextStyle::caption, base)),
        caption(font(TextStyle::caption, base)),
        phase(font(TextStyle::callout, base)) {
    // The heavier weight can change the text's width, so the direction is measured with this font
    // and not with caption.
    direction.setWeight(QFont::Medium);
  }
};

int lineHeight(const QFont& font) {
  return QFontMetrics(font).height();
}

// The direction's symbol is as tall as its text.
int directionSymbolSize(const Fonts& fonts) {
  // The ascent leaves out the room below the baseline, so the symbol does not look taller than the
  // letters.
  return QFontMetrics(fonts.direction).ascent();
}

// A role without a value gives an empty text, which measures as width 0.
QString text(const QModelIndex& index, int role) {
  return index.data(role).toString();
}

// The heights of the row's two text columns and of the direction line.
struct Heights {
  // Members are initialised in this order, and left and right read caption and direction, so those
  // two must stay first.
  int caption;
  int direction;
  int left;
  int right;

  // With line heights of title 18, direction 15, caption 15 and phase 16, left is 18 + 5 + 15 + 5
  // + 15 = 53 + 5 = 58 without a sender and 78 with one; right is 36.
  Heights(const Fonts& fonts, bool hasSender)
      : caption(lineHeight(fonts.caption)),
        direction(std::max(lineHeight(fonts.direction), directionSymbolSize(fonts))),
        left(lineHeight(fonts.title) + lineSpacing + direction + lineSpacing + caption +
             (hasSender ? lineSpacing + caption : 0)),
        right(lineHeight(fonts.phase) + lineSpacing + caption) {}
};

bool hasSenderLine(const QModelIndex& index) {
  return index.data(JobListModel::senderLineRole).isValid();
}

}  // namespace

// Rectangles are in the coordinates of option.rect. Without a sender line, result.sender stays the
// default empty rectangle, which paint() and helpEvent() take as "not there".
JobRowDelegate::Layout JobRowDelegate::layout(const QStyleOptionViewItem& option,
                                              const QModelIndex& index) const {
  Fonts fonts(option.font);
  bool hasSender = hasSenderLine(index);
  Heights heights(fonts, hasSender);
  QRect inner =
      option.rect.adjusted(horizontalMargin, verticalMargin, -horizontalMargin, -verticalMargin);

  // Each column gets what its texts need when both fit; otherwise the right
  // one keeps at least half the room it needs beyond the left one's.
  // Rounded up: a text drawn in exactly its rounded width may be elided.
  auto advance = [&](const QFont& font, int role) {
    return static_cast<int>(std::ceil(QFontMetricsF(font).horizontalAdvance(text(index, role))));
  };
  int rightNeeded = std::max(advance(fonts.phase, JobListModel::phaseTextRole),
                             advance(fonts.caption, JobListModel::dateRole));
  // The direction line needs room for its symbol and gap as well as its text.
  int leftNeeded = std::max({advance(fonts.title, Qt::DisplayRole),
                             directionSymbolSize(fonts) + directionSymbolGap +
                                 advance(fonts.direction, JobListModel::directionTextRole),
                             advance(fonts.caption, JobListModel::senderLineRole),
                             advance(fonts.caption, JobListModel::printerNameRole)});
  // One gap follows the symbol, the other separates the columns. A row 320 wide leaves 320 - 24 -
  // 20 - 28 = 248; a very narrow one is held at 0.
  int textWidth = std::max(inner.width() - symbolSize - 2 * itemSpacing, 0);
  int rightWidth = rightNeeded;
  // Of 248, with 200 needed left and 100 right, the right column may take up to max(48, 124) = 124
  // and so gets its full 100, leaving 148 on the left. With 100 left and 180 right it gets 148,
  // and the left fits exactly.
  if (leftNeeded + rightNeeded > textWidth)
    rightWidth = std::min(rightNeeded, std::max(textWidth - leftNeeded, textWidth / 2));
  int leftWidth = std::max(textWidth - rightWidth, 0);

  Layout result;
  int middle = inner.top() + inner.height() / 2;
  result.symbol = QRect(inner.left(), middle - symbolSize / 2, symbolSize, symbolSize);

  // QRect::right() is the last pixel inside, so 1 is added to step past it: a symbol from 12 to 31
  // puts the texts at 46.
  int left = result.symbol.right() + 1 + itemSpacing;
  // Each column is centred on the row's middle by its own height, so the shorter right one does
  // not line up with the title.
  int y = middle - heights.left / 2;
  result.title = QRect(left, y, leftWidth, lineHeight(fonts.title));
  y += result.title.height() + lineSpacing;
  result.direction = QRect(left, y, leftWidth, heights.direction);
  int arrowSize = directionSymbolSize(fonts);
  result.directionArrow =
      QRect(left, y + (heights.direction - arrowSize) / 2, arrowSize, arrowSize);
  // Only the left edge moves, so the text ends where the column does.
  result.directionText = result.direction.adjusted(arrowSize + directionSymbolGap, 0, 0, 0);
  y += heights.direction + lineSpacing;
  // Without a sender the printer moves up into its place, matching the shorter left height.
  if (hasSender) {
    result.sender = QRect(left, y, leftWidth, heights.caption);
    y += heights.caption + lineSpacing;
  }
  result.printer = QRect(left, y, leftWidth, heights.caption);

  int right = inner.right() + 1 - rightWidth;
  y = middle - heights.right / 2;
  result.phase = QRect(right, y, rightWidth, lineHeight(fonts.phase));
  result.date = QRect(right, y + result.phase.height() + lineSpacing, rightWidth, heights.caption);
  return result;
}

QSize JobRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  // With the heights 78 and 36 from the example above, the row becomes 78 + 16 = 94 high. The
  // width is only a hint, as layout() works with the rectangle it is given.
  Heights heights(Fonts(option.font), hasSenderLine(index));
  int height = std::max({symbolSize, heights.left, heights.right}) + 2 * verticalMargin;
  return {320, height};
}

void JobRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                           const QModelIndex& index) const {
  // The style draws the row's hover, selection and focus; the row itself has
  // no frame of its own.
  QStyleOptionViewItem panel = option;
  // Fills in the title from the display role, which is then taken out again, or the style would
  // draw it beneath the texts painted below. Working on a copy leaves option as it came for
  // layout().
  initStyleOption(&panel, index);
  panel.text.clear();
  panel.icon = QIcon();
  panel.features &= ~QStyleOptionViewItem::HasDisplay;
  panel.features &= ~QStyleOptionViewItem::HasDecoration;
  const QWidget* widget = option.widget;
  // The view's own style is preferred; option.widget may be null, and then the application's is
  // used.
  QStyle* style = widget ? widget->style() : QApplication::style();
  style->drawControl(QStyle::CE_ItemViewItem, &panel, painter, widget);

  Fonts fonts(option.font);
  Layout parts = layout(option, index);
  bool selected = option.state & QStyle::State_Selected;
  QPalette::ColorGroup group =
      option.state & QStyle::State_Enabled
          ? (option.state & QStyle::State_Active ? QPalette::Active : QPalette::Inactive)
          : QPalette::Disabled;
  QColor primary =
      option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text);
  // Fading the primary colour, instead of choosing a grey, suits both plain and selected rows.
  QColor secondary = primary;
  secondary.setAlphaF(0.55f);
  // On a selected row the accent gives way to the highlighted text colour, which is meant to be
  // read on that background.
  QColor accent = selected ? primary : accentTone(option.palette);
  // Symbols are rendered for the device's pixel ratio so that they stay sharp on scaled screens.
  qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;

  // The view uses the same painter for other rows, so the font and pen set below are put back at
  // the end.
  painter->save();
  // Undoes the cast to int made in JobListModel::data().
  auto symbolOf = [&](int role) { return static_cast<Symbol>(index.data(role).toInt()); };
  painter->drawPixmap(parts.symbol, tintedPixmap(symbolOf(JobListModel::phaseSymbolRole),
                                                 parts.symbol.size(), secondary, ratio));

  auto drawLine = [&](const QRect& rect, const QFont& font, const QColor& color,
                      const QString& line, Qt::Alignment alignment) {
    painter->setFont(font);
    painter->setPen(color);
    // A text wider than its column ends in an ellipsis instead of running into the other one.
    QString shown = QFontMetrics(font).elidedText(line, Qt::ElideRight, rect.width());
    painter->drawText(rect, static_cast<int>(alignment | Qt::AlignVCenter), shown);
  };
  drawLine(parts.title, fonts.title, primary, text(index, Qt::DisplayRole), Qt::AlignLeft);

  painter->drawPixmap(parts.directionArrow,
                      tintedPixmap(symbolOf(JobListModel::directionSymbolRole),
                                   parts.directionArrow.size(), accent, ratio));
  drawLine(parts.directionText, fonts.direction, accent,
           text(index, JobListModel::directionTextRole), Qt::AlignLeft);
  if (!parts.sender.isEmpty())
    drawLine(parts.sender, fonts.caption, secondary, text(index, JobListModel::senderLineRole),
             Qt::AlignLeft);
  drawLine(parts.printer, fonts.caption, secondary, text(index, JobListModel::printerNameRole),
           Qt::AlignLeft);
  drawLine(parts.phase, fonts.phase, primary, text(index, JobListModel::phaseTextRole),
           Qt::AlignRight);
  drawLine(parts.date, fonts.caption, secondary, text(index, JobListModel::dateRole),
           Qt::AlignRight);
  painter->restore();
}

bool JobRowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                               const QStyleOptionViewItem& option, const QModelIndex& index) {
  // Other help events and places without a row keep the base class's handling.
  if (!event || event->type() != QEvent::ToolTip || !index.isValid())
    return QStyledItemDelegate::helpEvent(event, view, option, index);
  // Computed afresh from the given option, so it follows scrolling and resizing without anything
  // remembered from paint().
  QRect sender = layout(option, index).sender;
  if (!sender.isEmpty() && sender.contains(event->pos())) {
    // The computer's name comes from the other computer: never markup.
    QToolTip::showText(event->globalPos(),
                       plainToolTip(text(index, JobListModel::senderToolTipRole)), view->viewport(),
                       sender);
    return true;
  }
  // Elsewhere in the row a tip still showing is taken down; returning true reports the event as
  // handled, so no other tooltip takes its place.
  QToolTip::hideText();
  event->ignore();
  return true;
}

}  // namespace kv::ui
