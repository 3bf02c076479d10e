#include "ui/RemovePrinterAlert.h"

#include <QLabel>
#include <QPushButton>

#include "app/ApplicationModel.h"
#include "ui/PlainTextLabel.h"
#include "ui/PrinterRowStatus.h"
#include "ui/UiText.h"

namespace kv::ui {

namespace {

// The width the name's lines are made for: well within the alert's text.
constexpr int nameWidth = 220;

}  // namespace

RemovePrinterAlert::RemovePrinterAlert(ApplicationModel& model, PrinterListTarget target,
                                       QWidget* window)
    : QMessageBox(window), model_(model), target_(std::move(target)) {
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowModality(Qt::WindowModal);
  setIcon(QMessageBox::Warning);
  setWindowTitle(qtext(text::configuration::removeTitle));
  setText(qtext(text::configuration::removeTitle));
  setTextFormat(Qt::PlainText);
  QString name = QString::fromStdString(targetName(model_, target_));
  setInformativeText(removeMessage(name, target_.isRemote()));
  // Names are shown verbatim, never as markup, and on at most two lines: a
  // long one ends in "…" rather than running out of the alert.
  if (auto* message = findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
    message->setTextFormat(Qt::PlainText);
    QString lines = wrapText(name, message->font(), nameWidth, 2).lines.join(QLatin1Char('\n'));
    setInformativeText(removeMessage(lines, target_.isRemote()));
  }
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
