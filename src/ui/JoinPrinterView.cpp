/*
 * Builds a sheet around one text editor and hands its text to the model's join. Typed text and
 * text read from a QR code both end up in the editor, whose textChanged signal makes the action
 * row check again whether connecting is possible. Errors go through the model, so opening and
 * cancelling the sheet clear the model's error to keep an old message from showing. A running join
 * is marked by joining_ and by the row's pending state, and the completion callback resets both.
 */
#include "ui/JoinPrinterView.h"

#include <QClipboard>
#include <QFontDatabase>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/ApplicationModel.h"
#include "ui/Appearance.h"
#include "ui/PageHeading.h"
#include "ui/QrCode.h"
#include "ui/SheetActionRow.h"
#include "ui/ShieldNote.h"
#include "ui/UiText.h"

namespace kv::ui {

namespace {

// The clipboard's picture, however it is offered; a null image when none.
QImage clipboardImage() {
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  if (!data || !data->hasImage()) return QImage();
  return qvariant_cast<QImage>(data->imageData());
}

}  // namespace

JoinPrinterView::JoinPrinterView(ApplicationModel& model, QWidget* window)
    : Sheet(window), model_(model) {
  setWindowTitle(qtext(text::join::title));
  setFixedWidth(410);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(22, 22, 22, 22);
  column->setSpacing(20);
  column->addWidget(new PageHeading(qtext(text::join::title), qtext(text::join::subtitle), this));

  auto* codeRow = new QHBoxLayout();
  auto* codeTitle = new QLabel(qtext(text::join::code), this);
  setTextStyle(codeTitle, TextStyle::headline);
  readQr_ = new QPushButton(qtext(text::join::readQr), this);
  // Keeps this button from becoming the dialog's default, which Return would press.
  readQr_->setAutoDefault(false);
  codeRow->addWidget(codeTitle);
  codeRow->addStretch(1);
  codeRow->addWidget(readQr_);
  column->addLayout(codeRow);

  // The editor on a rounded, lightly filled panel with 8 around it.
  auto* panel = new QFrame(this);
  // The name ties the style rule to this frame; a bare background rule would also reach the child
  // widgets.
  panel->setObjectName(QStringLiteral("codePanel"));
  // Derived from the text colour, so the tint contrasts with light and dark palettes alike.
  // HexArgb keeps the alpha, without which the panel would be opaque.
  QColor fill = palette().color(QPalette::WindowText);
  fill.setAlphaF(0.05f);
  panel->setStyleSheet(QStringLiteral("#codePanel { background: %1; border-radius: 8px; }")
                           .arg(fill.name(QColor::HexArgb)));
  auto* panelLayout = new QVBoxLayout(panel);
  panelLayout->setContentsMargins(8, 8, 8, 8);
  code_ = new QPlainTextEdit(panel);
  code_->setAccessibleName(qtext(text::join::code));
  code_->setFrameShape(QFrame::NoFrame);
  code_->setFixedHeight(130);
  code_->setTabChangesFocus(true);
  // A long code without blanks offers no word boundary to break at.
  code_->setWordWrapMode(QTextOption::WrapAnywhere);
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  mono.setPixelSize(ui::font(TextStyle::caption).pixelSize());
  code_->setFont(mono);
  code_->viewport()->setAutoFillBackground(false);
  code_->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; }"));
  panelLayout->addWidget(code_);
  column->addWidget(panel);
  column->addWidget(new ShieldNote(qtext(text::join::note), this));

  // The untrimmed text counts: a code of blanks enables "Verbinden".
  actions_ = new SheetActionRow(
      model_, qtext(text::join::connect), [this] { return !code_->toPlainText().isEmpty(); }, this);
  column->addWidget(actions_->errorLabel());
  column->addWidget(actions_);
  setCancelButton(actions_->cancelButton());

  connect(actions_->cancelButton(), &QPushButton::clicked, this, &JoinPrinterView::cancel);
  connect(actions_->actionButton(), &QPushButton::clicked, this, &JoinPrinterView::join);
  connect(readQr_, &QPushButton::clicked, this, &JoinPrinterView::readClipboard);
  connect(code_, &QPlainTextEdit::textChanged, actions_, &SheetActionRow::refresh);

  model_.setError(std::nullopt);
  // No textChanged has arrived yet, so the row needs this call for its first state.
  actions_->refresh();
}

QLabel* JoinPrinterView::errorLabel() const {
  return actions_->errorLabel();
}

QPushButton* JoinPrinterView::connectButton() const {
  return actions_->actionButton();
}

// Takes the same path as the cancel button, so the error is cleared here too, unless Sheet refuses
// the closing.
void JoinPrinterView::reject() {
  if (closingRefused()) return;
  cancel();
}

void JoinPrinterView::cancel() {
  model_.setError(std::nullopt);
  dismiss();
}

void JoinPrinterView::readClipboard() {
  QImage image = clipboardImage();
  std::optional<std::string> text;
  if (!image.isNull()) text = readQrCode(image);
  if (!text) {
    // One message for every cause; the editor keeps what it holds.
    model_.setError(std::string(text::join::noQrCode));
    return;
  }
  // Replacing the text emits textChanged, which also refreshes the connect button.
  code_->setPlainText(QString::fromStdString(*text));
}

void JoinPrinterView::join() {
  // A second click before the result arrives must not start another join.
  if (joining_) return;
  joining_ = true;
  actions_->setPending(true);
  // The sheet may be deleted before the result arrives; the guarded pointer is null then and the
  // callback does nothing.
  QPointer<JoinPrinterView> self(this);
  model_.launch<bool>(model_.join(code_->toPlainText().toStdString()), [self](bool joined) {
    if (!self) return;
    self->joining_ = false;
    self->actions_->setPending(false);
    // After a failed join the sheet stays open with its code, ready for another try.
    if (joined) self->dismiss();
  });
}

}  // namespace kv::ui
