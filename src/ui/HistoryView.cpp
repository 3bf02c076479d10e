/*
 * Switches between an empty state and a list of jobs, both pages of one stack. The model's
 * jobsChanged signal drives showContent, which picks the page from whether there are jobs, while
 * the rows model feeds the list. Clicks and activations both end in choose, which opens a detail
 * sheet and remembers it in a guarded pointer. That pointer turns null when the sheet is deleted,
 * which lets the next choice open a new one.
 */
#include "ui/HistoryView.h"

#include <QLabel>
#include <QListView>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "app/ApplicationModel.h"
#include "ui/Appearance.h"
#include "ui/Icons.h"
#include "ui/JobDetailView.h"
#include "ui/JobListModel.h"
#include "ui/JobRowDelegate.h"
#include "ui/UiText.h"

namespace kv::ui {

namespace {

constexpr int emptySymbolSize = 44;

}  // namespace

HistoryView::HistoryView(ApplicationModel& model, QWidget* parent)
    : QWidget(parent), model_(model) {
  setMinimumSize(480, 220);
  // Made before the list watches the jobs: the rows take each copy first, so
  // the list is current when the content is switched.
  rows_ = new JobListModel(model_, this);

  list_ = new QListView(this);
  list_->setObjectName(QStringLiteral("historyList"));
  list_->setModel(rows_);
  // The view does not take ownership of its delegate, so the list is made its parent to delete it.
  list_->setItemDelegate(new JobRowDelegate(list_));
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Rows may differ in height, so the view must not apply the first row's size to the rest.
  list_->setUniformItemSizes(false);
  // Without tracking, the list gets mouse moves only while a button is held.
  list_->setMouseTracking(true);
  list_->setFrameShape(QFrame::NoFrame);
  list_->setAccessibleName(qtext(text::history::title));
  connect(list_, &QListView::clicked, this, &HistoryView::choose);
  // One gesture can send both signals, for example where the platform activates items on a single
  // click; choose copes with the repeat.
  connect(list_, &QListView::activated, this, &HistoryView::choose);

  empty_ = makeEmptyState();
  stack_ = new QStackedWidget(this);
  // The first page added becomes the current one, so the empty state is shown until showContent
  // decides.
  stack_->addWidget(empty_);
  stack_->addWidget(list_);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(stack_);

  showContent();
  jobsWatch_ = model_.jobsChanged.connect([this] { showContent(); });
}

QWidget* HistoryView::makeEmptyState() {
  auto* empty = new QWidget(this);
  empty->setObjectName(QStringLiteral("historyEmpty"));
  auto* layout = new QVBoxLayout(empty);
  layout->setSpacing(8);
  // This stretch and the equal one at the end keep the texts vertically centred.
  layout->addStretch(1);

  auto* symbol = new QLabel(empty);
  symbol->setObjectName(QStringLiteral("emptySymbol"));
  symbol->setAlignment(Qt::AlignCenter);
  setSymbol(symbol, Symbol::clock, QSize(emptySymbolSize, emptySymbolSize), Tone::secondary);
  symbol->setAccessibleName(QStringLiteral("clock"));
  layout->addWidget(symbol);

  auto* title = new QLabel(qtext(text::history::emptyTitle), empty);
  title->setObjectName(QStringLiteral("emptyTitle"));
  title->setTextFormat(Qt::PlainText);
  title->setAlignment(Qt::AlignCenter);
  setTextStyle(title, TextStyle::title2);
  layout->addWidget(title);

  auto* description = new QLabel(qtext(text::history::emptyDescription), empty);
  description->setObjectName(QStringLiteral("emptyDescription"));
  description->setTextFormat(Qt::PlainText);
  description->setAlignment(Qt::AlignCenter);
  description->setWordWrap(true);
  setTextStyle(description, TextStyle::callout, Tone::secondary);
  layout->addWidget(description);
  layout->addStretch(1);
  return empty;
}

bool HistoryView::showsList() const {
  return stack_->currentWidget() == list_;
}

void HistoryView::showContent() {
  QWidget* wanted = model_.jobs().empty() ? empty_ : static_cast<QWidget*>(list_);
  // Runs at every change of the jobs, but switches only when the list becomes empty or stops being
  // so.
  if (stack_->currentWidget() != wanted) stack_->setCurrentWidget(wanted);
}

void HistoryView::choose(const QModelIndex& index) {
  // One sheet per window: the second click of a double click, or a row
  // chosen while a sheet is up, finds it open.
  if (detail_ || !index.isValid() || index.model() != rows_) return;
  // The row number means something only in rows_, hence the model check above.
  detail_ = new JobDetailView(model_, rows_->job(index.row()), window());
  detail_->open();
}

}  // namespace kv::ui
