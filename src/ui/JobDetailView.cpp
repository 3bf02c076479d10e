#include "ui/JobDetailView.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/ApplicationModel.h"
#include "ui/Appearance.h"
#include "ui/JobDates.h"
#include "ui/JobDisplay.h"
#include "ui/PageHeading.h"
#include "ui/UiText.h"

namespace kv::ui {

namespace {

constexpr int margin = 28;
constexpr int itemSpacing = 20;
constexpr int statusSymbolSize = 16;

QLabel* plainLabel(QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  return label;
}

// A labelled row: the label on the leading side, its value (secondary) on the
// trailing side. Returns the value's label.
QLabel* labelledRow(QVBoxLayout* column, QWidget* parent, const char* caption, QWidget** row) {
  auto* line = new QWidget(parent);
  auto* layout = new QHBoxLayout(line);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* name = plainLabel(line);
  name->setText(qtext(caption));
  auto* value = plainLabel(line);
  value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  value->setTextInteractionFlags(Qt::TextSelectableByMouse);
  setTone(value, Tone::secondary);
  name->setBuddy(value);
  layout->addWidget(name);
  layout->addStretch(1);
  layout->addWidget(value);
  column->addWidget(line);
  if (row) *row = line;
  return value;
}

}  // namespace

JobDetailView::JobDetailView(ApplicationModel& model, StoredPrintJob job, QWidget* window)
    : Sheet(window), model_(model), job_(std::move(job)) {
  setObjectName(QStringLiteral("jobDetail"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(margin, margin, margin, margin);
  column->setSpacing(itemSpacing);

  heading_ = new PageHeading(QString(), QString(), this);
  column->addWidget(heading_);
  direction_ = labelledRow(column, this, text::history::direction, nullptr);
  sender_ = labelledRow(column, this, text::history::sender, &senderRow_);
  senderComputer_ = labelledRow(column, this, text::history::senderComputer, &senderComputerRow_);

  auto* status = new QWidget(this);
  auto* statusLayout = new QHBoxLayout(status);
  statusLayout->setContentsMargins(0, 0, 0, 0);
  statusLayout->setSpacing(6);
  statusIcon_ = new QLabel(status);
  statusIcon_->setFixedSize(statusSymbolSize, statusSymbolSize);
  statusText_ = plainLabel(status);
  statusText_->setWordWrap(true);
  setTextStyle(statusText_, TextStyle::headline);
  statusLayout->addWidget(statusIcon_);
  statusLayout->addWidget(statusText_, 1);
  column->addWidget(status);

  message_ = plainLabel(this);
  message_->setWordWrap(true);
  message_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  column->addWidget(message_);
  hint_ = plainLabel(this);
  hint_->setWordWrap(true);
  setTone(hint_, Tone::warning);
  column->addWidget(hint_);
  lastReport_ = labelledRow(column, this, text::history::lastReport, nullptr);

  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  close_ = new QPushButton(qtext(text::close), this);
  close_->setDefault(true);
  close_->setAutoDefault(true);
  connect(close_, &QPushButton::clicked, this, &Sheet::dismiss);
  buttons->addWidget(close_);
  column->addLayout(buttons);

  setFixedWidth(sheetWidth);
  refresh();
  jobsWatch_ = model_.jobsChanged.connect([this] { refresh(); });
  connectionsWatch_ = model_.connectionsChanged.connect([this] { refresh(); });
}

void JobDetailView::refresh() {
  for (const auto& current : model_.jobs()) {
    if (current.id == job_.id) {
      job_ = current;
      break;
    }
  }
  JobDirection direction = model_.direction(job_);
  const JobReport& report = job_.report;

  QString title = JobDisplay::title(job_);
  setWindowTitle(title);
  heading_->setTitle(title);
  heading_->setSubtitle(QString::fromStdString(model_.name(job_.room)));
  direction_->setText(JobDisplay::directionText(direction));

  bool incoming = direction == JobDirection::incoming;
  sender_->setText(JobDisplay::senderName(job_));
  senderRow_->setVisible(incoming);
  auto computer = JobDisplay::senderComputer(job_);
  senderComputer_->setText(computer.value_or(QString()));
  senderComputerRow_->setVisible(incoming && computer.has_value());

  statusSymbol_ = JobDisplay::statusSymbol(report.phase);
  statusIcon_->setPixmap(icon(statusSymbol_).pixmap(statusIcon_->size(), devicePixelRatioF()));
  statusText_->setText(JobDisplay::phaseText(report.phase));

  message_->setText(QString::fromStdString(report.message));
  message_->setVisible(!report.message.empty());
  auto explained = JobDisplay::hint(report);
  hint_->setText(explained.value_or(QString()));
  hint_->setVisible(explained.has_value());
  lastReport_->setText(JobDates::reportTime(report.updatedAt));
  fitHeight();
}

void JobDetailView::fitHeight() {
  // Exactly as high as the content at the sheet's fixed width; rows come and
  // go and texts wrap, so this runs after every change.
  QLayout* column = layout();
  column->activate();
  int height = column->hasHeightForWidth() ? column->totalHeightForWidth(sheetWidth)
                                           : column->totalSizeHint().height();
  setFixedHeight(height);
}

}  // namespace kv::ui
