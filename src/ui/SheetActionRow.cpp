/*
 * Keeps a sheet's two buttons, busy bar and error line in step with the model. Model notices,
 * setPending and the sheet's own calls all lead to refresh, which recomputes everything from the
 * current state, so calls may come in any order or repeat.
 */
#include "ui/SheetActionRow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include "app/ApplicationModel.h"
#include "ui/Appearance.h"
#include "ui/ProminentButton.h"
#include "ui/UiText.h"

namespace kv::ui {

// The error label is a child of parent, not of this row, so the sheet can place it elsewhere in
// its layout.
SheetActionRow::SheetActionRow(ApplicationModel& model, const QString& action,
                               std::function<bool()> ready, QWidget* parent)
    : QWidget(parent),
      model_(model),
      ready_(std::move(ready)),
      error_(new QLabel(parent)),
      cancel_(new QPushButton(qtext(text::cancel), this)),
      busy_(new QProgressBar(this)),
      action_(new ProminentButton(action, this)) {
  error_->setTextFormat(Qt::PlainText);
  error_->setWordWrap(true);
  setTextStyle(error_, TextStyle::callout, Tone::warning);

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  // No default button: Return belongs to the fields.
  for (QPushButton* button : {cancel_, action_}) {
    button->setAutoDefault(false);
    button->setDefault(false);
  }
  // An empty range makes the bar show activity without a percentage.
  busy_->setRange(0, 0);
  busy_->setTextVisible(false);
  busy_->setFixedSize(48, 10);
  makeProminent(action_);
  BrandProminentLabel::attach(action_);
  row->addWidget(cancel_);
  row->addStretch(1);
  row->addWidget(busy_, 0, Qt::AlignVCenter);
  row->addWidget(action_);

  notices_ = model_.changed.connect([this](ApplicationModel::Field field) {
    if (field == ApplicationModel::Field::busy || field == ApplicationModel::Field::error)
      refresh();
  });
  // This already calls ready_, so whatever it reads must exist before the row is made.
  refresh();
}

void SheetActionRow::setPending(bool pending) {
  pending_ = pending;
  refresh();
}

void SheetActionRow::refresh() {
  bool busy = model_.busy() || pending_;
  cancel_->setEnabled(!busy);
  busy_->setVisible(busy);
  // While busy, ready_ is not called at all.
  action_->setEnabled(!busy && ready_());
  const auto& error = model_.error();
  error_->setText(error ? QString::fromStdString(*error) : QString());
  error_->setVisible(error.has_value());
}

}  // namespace kv::ui
