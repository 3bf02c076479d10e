/*
 * Keeps a column of rows in step with the model and shows an explanatory page instead when there
 * are none. refresh() works out the wanted targets for the current tab, reuses rows by key, drops
 * the others and restores the order; rows_ holds the result in display order. The one-second timer
 * updates only the status of rows already there, so added or removed entries appear only with a
 * refresh(). Hover and keyboard focus both lead to reveal(), which shows a row's actions when
 * either is on it.
 */
#include "ui/PrinterList.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QScrollArea>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

#include "app/ApplicationModel.h"
#include "ui/Appearance.h"
#include "ui/PrinterRowStatus.h"
#include "ui/RowActionButton.h"
#include "ui/UiText.h"

namespace kv::ui {

PrinterList::PrinterList(ApplicationModel& model, PrinterRowActions actions, QWidget* parent)
    : QWidget(parent), model_(model), actions_(std::move(actions)), timer_(new QTimer(this)) {
  // Set before the first refresh(), so that rows built with actions_ report hover here; a hover
  // callback passed in by the caller is replaced.
  actions_.hover = [this](const QString& key, bool entered) { setHovered(key, entered); };
  stack_ = new QStackedLayout(this);

  empty_ = new QWidget(this);
  auto* emptyColumn = new QVBoxLayout(empty_);
  emptyColumn->setSpacing(8);
  emptyColumn->addStretch(1);
  emptyTitle_ = new QLabel(empty_);
  emptyLine_ = new QLabel(empty_);
  for (QLabel* label : {emptyTitle_, emptyLine_}) {
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignHCenter);
    label->setWordWrap(true);
    emptyColumn->addWidget(label);
  }
  setTextStyle(emptyTitle_, TextStyle::headline);
  setTextStyle(emptyLine_, TextStyle::caption, Tone::secondary);
  emptyColumn->addStretch(1);
  stack_->addWidget(empty_);

  scroll_ = new QScrollArea(this);
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* content = new QWidget(scroll_);
  rowsLayout_ = new QVBoxLayout(content);
  rowsLayout_->setContentsMargins(10, 6, 10, 6);
  rowsLayout_->setSpacing(0);
  rowsLayout_->addStretch(1);
  scroll_->setWidget(content);
  stack_->addWidget(scroll_);

  connect(qApp, &QApplication::focusChanged, this, [this] { reveal(); });
  timer_->setInterval(1000);
  connect(timer_, &QTimer::timeout, this, &PrinterList::refreshStatus);
  timer_->start();
  refresh();
}

PrinterList::~PrinterList() {
  // Children going with the window move the focus: nothing here may answer then.
  disconnect(qApp, nullptr, this, nullptr);
  // Drops only the pointers: the row widgets belong to the scroll area's content and are deleted
  // with it.
  rows_.clear();
}

// The order of the result is the order of the rows. Connections that are revoked or have another
// role than peer get no row.
std::vector<PrinterListTarget> PrinterList::targets(const ApplicationModel& model, bool serverTab) {
  std::vector<PrinterListTarget> result;
  if (serverTab) {
    for (const auto& printer : model.listedLocalPrinters())
      result.push_back(PrinterListTarget::local(printer));
  } else {
    for (const auto& connection : model.connections()) {
      if (connection.role == StationRole::peer && !connection.revoked)
        result.push_back(PrinterListTarget::remote(connection));
    }
  }
  return result;
}

void PrinterList::setServerTab(bool serverTab) {
  if (serverTab_ == serverTab) return;
  serverTab_ = serverTab;
  refresh();
}

void PrinterList::refresh() {
  std::vector<PrinterListTarget> wanted = targets(model_, serverTab_);
  std::vector<PrinterRow*> next;
  next.reserve(wanted.size());
  for (auto& target : wanted) {
    QString key = rowKey(target);
    // A match by key keeps the widget, and with it focus and hover, while its data is replaced.
    PrinterRow* existing = row(key);
    if (existing) {
      existing->update(std::move(target));
    } else {
      existing = new PrinterRow(model_, std::move(target), actions_);
    }
    next.push_back(existing);
  }
  for (PrinterRow* old : rows_) {
    if (std::find(next.begin(), next.end(), old) == next.end()) {
      // Otherwise a later row with the same key would show its actions without the pointer on it.
      if (hovered_ == old->key()) hovered_.reset();
      old->hide();
      // Deletion waits for the event loop, so a refresh set off by one of the row's own buttons
      // does not destroy it in mid-call.
      old->deleteLater();
    }
  }
  if (next != rows_) {
    // Re-insert in model order; rows that stay are moved, not rebuilt.
    for (PrinterRow* row : rows_) rowsLayout_->removeWidget(row);
    // Indices from 0 keep the rows ahead of the stretch added in the constructor. Inserting also
    // gives a new row its parent.
    for (std::size_t i = 0; i < next.size(); ++i)
      rowsLayout_->insertWidget(static_cast<int>(i), next[i]);
    rows_ = std::move(next);
  }

  if (serverTab_) {
    emptyTitle_->setText(qtext(text::rows::serverEmptyTitle));
    emptyLine_->setText(qtext(model_.availableLocalPrinters().empty()
                                  ? text::rows::serverEmptyNoneAvailable
                                  : text::rows::serverEmptyAddAbove));
  } else {
    emptyTitle_->setText(qtext(text::rows::clientEmptyTitle));
    emptyLine_->setText(qtext(text::rows::clientEmptyLine));
  }
  stack_->setCurrentWidget(rows_.empty() ? empty_ : static_cast<QWidget*>(scroll_));
  // New rows must pick up the present hover and focus state too.
  reveal();
}

void PrinterList::refreshStatus() {
  for (PrinterRow* row : rows_) row->refreshStatus();
}

std::vector<PrinterRow*> PrinterList::rows() const {
  return rows_;
}

PrinterRow* PrinterList::row(const QString& key) const {
  for (PrinterRow* row : rows_) {
    if (row->key() == key) return row;
  }
  return nullptr;
}

std::optional<QString> PrinterList::focusedAction() const {
  auto* button = qobject_cast<RowActionButton*>(QApplication::focusWidget());
  if (!button || !isAncestorOf(button)) return std::nullopt;
  return button->focusID();
}

void PrinterList::setHovered(const QString& key, bool entered) {
  // Leaving clears it whichever row it names.
  if (entered)
    hovered_ = key;
  else
    hovered_.reset();
  reveal();
}

void PrinterList::reveal() {
  std::optional<QString> focused = focusedAction();
  for (PrinterRow* row : rows_) {
    // The colon marks the end of the key: a focus ID "p10:x" starts with "p1" but not with "p1:",
    // so row "p1" stays unrevealed.
    bool revealed =
        hovered_ == row->key() || (focused && focused->startsWith(row->key() + QLatin1Char(':')));
    row->setActionsRevealed(revealed);
  }
}

}  // namespace kv::ui
