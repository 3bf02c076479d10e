#include "ui/RemovePrinterAlert.h"

#include <QLabel>
#include <QPushButton>

#include "app/ApplicationModel.h"
#include "ui/PrinterRowStatus.h"
#include "ui/UiText.h"

namespace kv::ui {

RemovePrinterAlert::RemovePrinterAlert(ApplicationModel& model, PrinterListTarget target,
                                       QWidget* window)
    : QMessageBox(window), model_(model), target_(std::move(target)) {
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowModality(Qt::WindowModal);
  setIcon(QMessageBox::Warning);
  setWindowTitle(qtext(text::configuration::removeTitle));
  setText(qtext(text::configuration::removeTitle));
  setTextFormat(Qt::PlainText);
  setInformativeText(
      removeMessage(QString::fromStdString(targetName(model_, target_)), target_.isRemote()));
  // Names are shown verbatim, never as markup.
  if (auto* message = findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
    message->setTextFormat(Qt::PlainText);
  remove_ = addButton(qtext(text::configuration::removeConfirm), QMessageBox::DestructiveRole);
  cancel_ = addButton(qtext(text::cancel), QMessageBox::RejectRole);
  setEscapeButton(cancel_);
  setDefaultButton(cancel_);

  connect(remove_, &QPushButton::clicked, this, [this] {
    // Runs on after the alert is gone; failures reach the error alert.
    model_.launch(model_.removePrinter(target_));
  });
  auto follow = [this] { remove_->setEnabled(!model_.busy()); };
  busy_ = model_.busyChanged.connect(follow);
  follow();
}

}  // namespace kv::ui
