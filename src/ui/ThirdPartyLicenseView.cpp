/*
 * Shows the licence texts in a read-only view and offers to reveal the source archive. The
 * constructor builds the widgets with the view empty; a show event clears the view and queues
 * load(), which fills it and emits loaded(). Both files are looked up through options_.resources,
 * the archive again on a click, so files that come or go while the sheet exists are noticed.
 */
#include "ui/ThirdPartyLicenseView.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <fstream>
#include <sstream>

#include "base/Utf8.h"
#include "ui/Appearance.h"
#include "ui/FileManagerReveal.h"
#include "ui/UiText.h"

namespace kv::ui {

// Default options mean the standard resources and an empty reveal function, for which the click
// handler falls back to FileManagerReveal.
ThirdPartyLicenseView::ThirdPartyLicenseView(QWidget* window)
    : ThirdPartyLicenseView(window, Options()) {}

ThirdPartyLicenseView::ThirdPartyLicenseView(QWidget* window, Options options)
    : Sheet(window),
      options_(std::move(options)),
      text_(new QPlainTextEdit(this)),
      reveal_(new QPushButton(qtext(text::notices::reveal), this)),
      done_(new QPushButton(qtext(text::notices::done), this)) {
  setObjectName(QStringLiteral("thirdPartyNotices"));
  setWindowTitle(qtext(text::notices::title));
  setMinimumSize(620, 430);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(14);
  column->addWidget(textLabel(qtext(text::notices::title), TextStyle::title2, Tone::primary, this));
  column->addWidget(
      textLabel(qtext(text::notices::intro), TextStyle::callout, Tone::secondary, this));

  // The notices: monospaced at caption size, selectable, never editable.
  text_->setReadOnly(true);
  // Has to follow setReadOnly(), which replaces the interaction flags and would drop selection by
  // keyboard.
  text_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  text_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  text_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  // Qualified because QWidget::font() hides the free function here. The caption font has to be
  // sized in pixels: pixelSize() returns -1 for one sized in points.
  mono.setPixelSize(ui::font(TextStyle::caption).pixelSize());
  text_->setFont(mono);
  text_->document()->setDocumentMargin(12);
  text_->setFrameShape(QFrame::NoFrame);
  // The style sheet selects by this name, which keeps its background and radius off the scroll
  // bars inside the view.
  text_->setObjectName(QStringLiteral("noticesText"));
  text_->setStyleSheet(
      QStringLiteral("#noticesText { background: palette(base); border-radius: 8px; }"));
  column->addWidget(text_, 1);

  auto* buttons = new QHBoxLayout();
  buttons->setSpacing(8);
  buttons->addWidget(reveal_);
  buttons->addStretch(1);
  buttons->addWidget(done_);
  column->addLayout(buttons);

  // An auto-default button takes over the Return key while it has the focus; without that, Return
  // stays with the done button.
  reveal_->setAutoDefault(false);
  done_->setDefault(true);
  // A first state for the time before load() runs, which checks again.
  reveal_->setEnabled(source().has_value());

  connect(done_, &QPushButton::clicked, this, &ThirdPartyLicenseView::dismiss);
  connect(reveal_, &QPushButton::clicked, this, [this] {
    // Looked up again: the archive may have gone since the sheet opened.
    auto archive = source();
    if (!archive) return;
    if (options_.reveal) {
      options_.reveal(*archive);
    } else {
      FileManagerReveal::reveal(*archive);
    }
  });
}

QString ThirdPartyLicenseView::notices() const {
  // After a failed load this is the failure text, since both go into the same view.
  return text_->toPlainText();
}

std::optional<std::filesystem::path> ThirdPartyLicenseView::source() const {
  return options_.resources.find(sourceFile);
}

QString ThirdPartyLicenseView::loadNotices(const ProgramResources& resources) {
  QString failed = qtext(text::notices::loadFailed);
  auto file = resources.find(noticesFile);
  if (!file) return failed;
  // Binary mode keeps the bytes as stored, so the UTF-8 check sees the file unchanged.
  std::ifstream in(*file, std::ios::binary);
  if (!in) return failed;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) return failed;
  std::string content = bytes.str();
  // Another encoding is refused rather than shown garbled.
  if (!utf8::isValid(content)) return failed;
  return QString::fromStdString(content);
}

void ThirdPartyLicenseView::showEvent(QShowEvent* event) {
  Sheet::showEvent(event);
  // Spontaneous events come from the window system, for example when a minimised window is
  // restored; the text is still in place then.
  if (event->spontaneous()) return;
  // Once per appearance, after the sheet is on screen.
  text_->clear();
  // A zero timer fires once control is back in the event loop. With this as its context it is
  // dropped if the sheet is destroyed first.
  QTimer::singleShot(0, this, &ThirdPartyLicenseView::load);
}

void ThirdPartyLicenseView::load() {
  text_->setPlainText(loadNotices(options_.resources));
  reveal_->setEnabled(source().has_value());
  // Emitted last, so receivers find both the text and the button up to date; a failed load emits
  // it too.
  Q_EMIT loaded();
}

}  // namespace kv::ui
