/*
 * Builds the rename sheet and drives it from two sources: edits of the field, and the model's busy
 * and error notices. Both end in refresh(), which sets the button and the error line anew from the
 * current state. Saving starts a flow in the model and leaves the sheet open; the flow's result
 * decides whether it is dismissed.
 */
#include "ui/PrinterRenameView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/ApplicationModel.h"
#include "records/PrinterDisplayName.h"
#include "ui/Appearance.h"
#include "ui/PrinterRowStatus.h"
#include "ui/ProminentButton.h"
#include "ui/UiText.h"

namespace kv::ui {

PrinterRenameView::PrinterRenameView(ApplicationModel& model, PrinterListTarget target,
                                     QWidget* window)
    : Sheet(window), model_(model), target_(std::move(target)) {
  setWindowTitle(qtext(text::rename::title));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(22, 22, 22, 22);
  column->setSpacing(16);
  // Ties the sheet to its layout's size, so it grows when the error line appears and shrinks when
  // that line is hidden.
  column->setSizeConstraint(QLayout::SetFixedSize);

  auto* heading = new QLabel(qtext(text::rename::title), this);
  setTextStyle(heading, TextStyle::headline);
  column->addWidget(heading);

  field_ = new QLineEdit(this);
  field_->setPlaceholderText(qtext(text::rename::placeholder));
  // 316 pixels: a width of 360 less the margin of 22 on each side.
  field_->setFixedWidth(360 - 44);
  column->addWidget(field_);

  error_ = new QLabel(this);
  error_->setTextFormat(Qt::PlainText);
  error_->setWordWrap(true);
  error_->setFixedWidth(360 - 44);
  setTextStyle(error_, TextStyle::caption, Tone::error);
  column->addWidget(error_);

  auto* buttons = new QHBoxLayout();
  auto* cancel = new QPushButton(qtext(text::cancel), this);
  save_ = new ProminentButton(qtext(text::rename::save), this);
  // Return belongs to the field; no button is the dialog's default.
  for (QPushButton* button : {cancel, save_}) {
    button->setAutoDefault(false);
    button->setDefault(false);
  }
  makeProminent(save_);
  BrandProminentLabel::attach(save_);
  buttons->addWidget(cancel);
  buttons->addStretch(1);
  buttons->addWidget(save_);
  column->addLayout(buttons);
  // Never disabled: abandoning a slow rename is allowed (the flow then finds
  // the sheet gone and does nothing).
  setCancelButton(cancel);

  connect(cancel, &QPushButton::clicked, this, &Sheet::dismiss);
  connect(save_, &QPushButton::clicked, this, &PrinterRenameView::save);
  connect(field_, &QLineEdit::returnPressed, this, &PrinterRenameView::save);
  connect(field_, &QLineEdit::textChanged, this, &PrinterRenameView::refresh);
  notices_ = model_.changed.connect([this](ApplicationModel::Field field) {
    if (field == ApplicationModel::Field::busy || field == ApplicationModel::Field::error)
      refresh();
  });

  // Seeded each time it is shown; an earlier error is not this sheet's.
  field_->setText(QString::fromStdString(targetName(model_, target_)));
  // The call below does not rely on a signal from these steps: an empty name leaves the field's
  // text as it was, so textChanged stays silent.
  model_.setError(std::nullopt);
  refresh();
}

// The rule reports a refusal by throwing, so an exception of any type counts as "not acceptable"
// and goes no further.
bool PrinterRenameView::acceptable(const QString& name) {
  try {
    PrinterDisplayName::validate(name.toStdString());
    return true;
  } catch (...) {
    return false;
  }
}

void PrinterRenameView::refresh() {
  save_->setEnabled(!model_.busy() && acceptable(field_->text()));
  const auto& error = model_.error();
  error_->setText(error ? QString::fromStdString(*error) : QString());
  // A hidden label takes no room in the column.
  error_->setVisible(error.has_value());
}

void PrinterRenameView::save() {
  // The flow may end after the sheet is destroyed. The guarded pointer is null by then, where a
  // captured "this" would dangle.
  QPointer<PrinterRenameView> self(this);
  model_.launch<bool>(model_.renamePrinter(target_, field_->text().toStdString()),
                      [self](bool renamed) {
                        // A false result keeps the sheet open with the typed text still in the
                        // field.
                        if (self && renamed) self->dismiss();
                      });
}

}  // namespace kv::ui
