/*
 * Lays out form rows in a rounded box with thin lines between them, under an optional header. Rows
 * enter and leave through FormSection, which hides the box while it has no row to show. The lines
 * are worked out from the rows' geometry at each paint, so a layout request triggers a repaint.
 * Code that shows or hides a row itself must call updateGroup() afterwards.
 */
#include "ui/FormSection.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/Appearance.h"

namespace kv::ui {

namespace {

constexpr int groupPadding = 10;

}  // namespace

FormGroup::FormGroup(QWidget* parent) : QFrame(parent), rows_(new QVBoxLayout(this)) {
  rows_->setContentsMargins(groupPadding, 4, groupPadding, 4);
  // Room for the line between two rows.
  rows_->setSpacing(9);
}

bool FormGroup::hasVisibleRows() const {
  for (int i = 0; i < rows_->count(); ++i) {
    QWidget* row = rows_->itemAt(i)->widget();
    // isHidden() reads the row's own flag. isVisible() would be false for every row while the
    // window or the group is not shown, and the group could never reappear.
    if (row && !row->isHidden()) return true;
  }
  return false;
}

bool FormGroup::event(QEvent* event) {
  // Rows shown or hidden move the lines.
  if (event->type() == QEvent::LayoutRequest) update();
  return QFrame::event(event);
}

void FormGroup::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Half a pixel inwards, the one pixel wide border lies on pixel centres and is not cut off at
  // the widget's edge.
  QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath path;
  path.addRoundedRect(box, 8, 8);
  painter.fillPath(path, palette().color(QPalette::Base));
  QColor border = palette().color(QPalette::WindowText);
  border.setAlphaF(0.12f);
  painter.setPen(QPen(border, 1));
  painter.drawPath(path);

  // A line midway between each two visible rows.
  QWidget* previous = nullptr;
  for (int i = 0; i < rows_->count(); ++i) {
    QWidget* row = rows_->itemAt(i)->widget();
    // A hidden row leaves previous as it was, so its visible neighbours get one line between them,
    // not two.
    if (!row || row->isHidden()) continue;
    if (previous) {
      // bottom() is the row's last pixel. With a bottom of 23 and the next top at 33, y is 28.5,
      // the centre of pixel row 28, with four free pixels on either side.
      qreal y = (previous->geometry().bottom() + row->geometry().top()) / 2.0 + 0.5;
      painter.drawLine(QPointF(groupPadding, y), QPointF(width() - groupPadding, y));
    }
    previous = row;
  }
}

FormSection::FormSection(const QString& header, QWidget* parent)
    : QWidget(parent), group_(new FormGroup(this)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  if (!header.isEmpty()) {
    header_ = textLabel(header, TextStyle::subheadline, Tone::secondary, this);
    header_->setContentsMargins(groupPadding, 0, 0, 0);
    column->addWidget(header_);
  }
  column->addWidget(group_);
  group_->hide();
}

void FormSection::addRow(QWidget* row, int index) {
  // Moving into the group hides a row and the layout would show it only later:
  // show it now unless it was hidden on purpose.
  bool hidden = row->isHidden() && row->testAttribute(Qt::WA_WState_ExplicitShowHide);
  // A negative index appends the row. The layout makes the row a child of the group.
  group_->rows()->insertWidget(index, row);
  if (!hidden) row->show();
  updateGroup();
}

// The row leaves the layout but stays a child of the group and is not deleted; the caller must
// place it elsewhere, hide it or delete it.
void FormSection::takeRow(QWidget* row) {
  group_->rows()->removeWidget(row);
  updateGroup();
}

int FormSection::rowCount() const {
  return group_->rows()->count();
}

QWidget* FormSection::rowAt(int index) const {
  QLayoutItem* item = group_->rows()->itemAt(index);
  // itemAt() returns null for an index out of range, and so does this method.
  return item ? item->widget() : nullptr;
}

void FormSection::updateGroup() {
  group_->setHidden(!group_->hasVisibleRows());
  group_->update();
}

QWidget* labelledRow(const QString& label, QWidget* control, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(12);
  auto* name = new QLabel(row);
  name->setTextFormat(Qt::PlainText);
  name->setText(label);
  // An ampersand in the label marks a shortcut key that moves the focus to the control.
  name->setBuddy(control);
  line->addWidget(name);
  line->addWidget(control, 1);
  return row;
}

QLabel* noteLabel(const QString& text, bool warning, QWidget* parent) {
  return textLabel(text, TextStyle::caption, warning ? Tone::warning : Tone::secondary, parent);
}

QPushButton* formButton(const QString& text, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  // Maximum makes the size hint the upper limit, so the button keeps its text's width in a wide
  // row.
  button->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
  return button;
}

}  // namespace kv::ui
