// Draws one row of the history (a JobListModel row) and answers its tooltip:
//   [phase symbol]  title                              phase text
//                   ↙ direction (accent)                     date
//                   Von: sender (incoming only)
//                   printer
// 14 between the items, 5 between lines, 8 above and below. The whole row is
// the hit area; the sender line alone carries the tooltip (the computer the
// job came from).
//
//   view->setItemDelegate(new ui::JobRowDelegate(view));
#pragma once

#include <QRect>
#include <QStyledItemDelegate>

namespace kv::ui {

class JobRowDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override;

  // Where the parts of a row lie within option.rect.
  struct Layout {
    QRect symbol;
    QRect title;
    QRect direction;       // the direction's symbol and text
    QRect directionArrow;  // its symbol
    QRect directionText;   // its text
    QRect sender;          // empty without a sender line
    QRect printer;
    QRect phase;
    QRect date;
  };
  Layout layout(const QStyleOptionViewItem& option, const QModelIndex& index) const;
};

}  // namespace kv::ui
