#include "ui/JobDetailView.h"

#include <QHBoxLayout>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

#include "app/ApplicationModel.h"
#include "ui/Appearance.h"
#include "ui/Icons.h"
#include "ui/JobDates.h"
#include "ui/JobDisplay.h"
#include "ui/PageHeading.h"
#include "ui/PlainTextLabel.h"
#include "ui/UiText.h"

namespace kv::ui {

namespace {

constexpr int margin = 28;
constexpr int itemSpacing = 20;
constexpr int statusSymbolSize = 16;
// Kept free of the screen's available height: the window's title bar and
// some air around the sheet.
constexpr int screenSlack = 80;

QLabel* plainLabel(QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  return label;
}

// A labelled row: the label on the leading side, its value (secondary) on the
// trailing side, wrapped when long (a sender's name comes from the other
// computer). Returns the value's label.
QLabel* labelledRow(QVBoxLayout* column, QWidget* parent, const char* caption, QWidget** row) {
  auto* line = new QWidget(parent);
  auto* layout = new QHBoxLayout(line);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* name = plainLabel(line);
  name->setText(qtext(caption));
  auto* value = new PlainTextLabel(QString(), line);
  value->setAlignment(Qt::AlignRight | Qt::AlignTop);
  setTone(value, Tone::secondary);
  name->setBuddy(value);
  layout->addWidget(name, 0, Qt::AlignTop);
  layout->addWidget(value, 1);
  column->addWidget(line);
  if (row) *row = line;
  return value;
}

}  // namespace

JobDetailView::JobDetailView(ApplicationModel& model, StoredPrintJob job, QWidget* window)
    : Sheet(window), model_(model), job_(std::move(job)) {
  setObjectName(QStringLiteral("jobDetail"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, margin);
  outer->setSpacing(itemSpacing);

  // Everything above "Schließen" scrolls once the sheet meets the screen's
  // height: texts from the other computer (title, names, the report's
  // message) may be of any length, the button stays in reach.
  body_ = new QScrollArea(this);
  body_->setObjectName(QStringLiteral("jobDetailBody"));
  body_->setFrameShape(QFrame::NoFrame);
  body_->setWidgetResizable(true);
  body_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* content = new QWidget(body_);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(margin, margin, margin, 0);
  column->setSpacing(itemSpacing);
  body_->setWidget(content);
  outer->addWidget(body_, 1);

  heading_ = new PageHeading(QString(), QString(), content);
  column->addWidget(heading_);
  direction_ = labelledRow(column, content, text::history::direction, nullptr);
  sender_ = labelledRow(column, content, text::history::sender, &senderRow_);
  senderComputer_ =
      labelledRow(column, content, text::history::senderComputer, &senderComputerRow_);

  auto* status = new QWidget(content);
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

  message_ = new PlainTextLabel(QString(), content);
  message_->setAlignment(Qt::AlignLeading | Qt::AlignTop);
  column->addWidget(message_);
  hint_ = new PlainTextLabel(QString(), content);
  setTone(hint_, Tone::warning);
  column->addWidget(hint_);
  lastReport_ = labelledRow(column, content, text::history::lastReport, nullptr);

  auto* buttons = new QHBoxLayout();
  buttons->setContentsMargins(margin, 0, margin, 0);
  buttons->addStretch(1);
  close_ = new QPushButton(qtext(text::close), this);
  close_->setDefault(true);
  close_->setAutoDefault(true);
  connect(close_, &QPushButton::clicked, this, &Sheet::dismiss);
  buttons->addWidget(close_);
  outer->addLayout(buttons);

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
  // In the colour of the status text beside it.
  setSymbol(statusIcon_, statusSymbol_, statusIcon_->size(), Tone::primary);
  statusText_->setText(JobDisplay::phaseText(report.phase));

  message_->setText(QString::fromStdString(report.message));
  message_->setVisible(!report.message.empty());
  auto explained = JobDisplay::hint(report);
  hint_->setText(explained.value_or(QString()));
  hint_->setVisible(explained.has_value());
  lastReport_->setText(JobDates::reportTime(report.updatedAt));
  fitHeight();
}

int JobDetailView::heightBound() const {
  QWidget* over = parentWidget() ? parentWidget()->window() : nullptr;
  QScreen* shown = over ? over->screen() : screen();
  if (!shown) return QWIDGETSIZE_MAX;
  return std::max(shown->availableGeometry().height() - screenSlack, 200);
}

void JobDetailView::fitHeight() {
  // Exactly as high as the content at the sheet's fixed width, up to the
  // screen's bound; rows come and go and texts wrap, so this runs after every
  // change.
  QWidget* content = body_->widget();
  QLayout* column = content->layout();
  column->activate();
  layout()->activate();
  int contentHeight = column->totalHeightForWidth(sheetWidth);
  QMargins margins = layout()->contentsMargins();
  int buttonsHeight = close_->sizeHint().height();
  int natural =
      margins.top() + contentHeight + layout()->spacing() + buttonsHeight + margins.bottom();
  setFixedHeight(std::min(natural, heightBound()));
}

}  // namespace kv::ui
