#include "ui/SharePrinterView.h"

#include <QFormLayout>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/ApplicationModel.h"
#include "ui/PageHeading.h"
#include "ui/PlainTextLabel.h"
#include "ui/SheetActionRow.h"
#include "ui/ShieldNote.h"
#include "ui/UiText.h"

namespace kv::ui {

SharePrinterView::SharePrinterView(ApplicationModel& model, LocalPrinter printer, QWidget* window)
    : Sheet(window), model_(model), printer_(std::move(printer)) {
  setWindowTitle(qtext(text::share::title));
  setFixedWidth(410);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(22, 22, 22, 22);
  column->setSpacing(20);
  column->addWidget(new PageHeading(qtext(text::share::title), qtext(text::share::subtitle), this));

  auto* form = new QFrame(this);
  form->setFrameShape(QFrame::StyledPanel);
  auto* rows = new QFormLayout(form);
  rows->setContentsMargins(12, 10, 12, 10);
  // The printer's own name from the list, not the one given here.
  // One line: a long name ends in "…" and shows whole as its tooltip.
  auto* printerName = new PlainTextLabel(QString::fromStdString(printer_.name), form);
  printerName->setMaximumLines(1);
  printerName_ = printerName;
  rows->addRow(qtext(text::share::printer), printerName_);
  name_ = new QLineEdit(form);
  name_->setAccessibleName(qtext(text::share::nameElsewhere));
  rows->addRow(qtext(text::share::nameElsewhere), name_);
  column->addWidget(form);
  column->addWidget(new ShieldNote(qtext(text::share::note), this));

  actions_ = new SheetActionRow(
      model_, qtext(text::share::create), [this] { return !name_->text().trimmed().isEmpty(); },
      this);
  column->addWidget(actions_->errorLabel());
  column->addWidget(actions_);
  setCancelButton(actions_->cancelButton());

  connect(actions_->cancelButton(), &QPushButton::clicked, this, &SharePrinterView::cancel);
  connect(actions_->actionButton(), &QPushButton::clicked, this, &SharePrinterView::create);
  connect(name_, &QLineEdit::textChanged, actions_, &SheetActionRow::refresh);

  // Seeded each time it is shown; an earlier error is not this sheet's.
  name_->setText(QString::fromStdString(model_.localName(printer_)));
  model_.setError(std::nullopt);
  actions_->refresh();
}

QLabel* SharePrinterView::errorLabel() const {
  return actions_->errorLabel();
}

QPushButton* SharePrinterView::createButton() const {
  return actions_->actionButton();
}

void SharePrinterView::reject() {
  if (closingRefused()) return;
  cancel();
}

void SharePrinterView::cancel() {
  model_.setError(std::nullopt);
  dismiss();
}

void SharePrinterView::create() {
  // One share per press, also when the second click of a double click comes
  // before the model has marked itself busy.
  if (creating_) return;
  creating_ = true;
  actions_->setPending(true);
  QPointer<SharePrinterView> self(this);
  model_.launch(model_.share(printer_, name_->text().trimmed().toStdString(), false), [self] {
    if (!self) return;
    self->creating_ = false;
    self->actions_->setPending(false);
    if (self->model_.invitation()) self->dismiss();
  });
}

}  // namespace kv::ui
