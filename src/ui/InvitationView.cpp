#include "ui/InvitationView.h"

#include <QClipboard>
#include <QFontDatabase>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/Appearance.h"
#include "ui/Icons.h"
#include "ui/ProminentButton.h"
#include "ui/QrCode.h"
#include "ui/UiText.h"

namespace kv::ui {

namespace {

QFrame* roundedPanel(const QString& name, const QColor& fill, int radius, QWidget* parent) {
  auto* panel = new QFrame(parent);
  panel->setObjectName(name);
  panel->setStyleSheet(QStringLiteral("#%1 { background: %2; border-radius: %3px; }")
                           .arg(name, fill.name(QColor::HexArgb))
                           .arg(radius));
  return panel;
}

// The artwork is a dark circle with a white link in it. Drawn as a filled
// template symbol: the circle in the accent's tone for the palette, the link
// cut out of it, so the sheet's own background shows there (light or dark;
// a white link would not read on the lighter tone of a dark palette).
QPixmap accentLinkSymbol(int side, qreal ratio, const QColor& accent) {
  QImage image = bundledIcon(Symbol::linkCircleFill)
                     .pixmap(QSize(side, side), ratio)
                     .toImage()
                     .convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      QColor pixel = image.pixelColor(x, y);
      if (pixel.alpha() == 0) continue;
      // 0 on the circle's grey, 1 on the link's white.
      float white = std::clamp((pixel.lightnessF() - 0.31f) / 0.69f, 0.0f, 1.0f);
      QColor cut = accent;
      cut.setAlphaF(pixel.alphaF() * (1 - white));
      image.setPixelColor(x, y, cut);
    }
  }
  QPixmap pixmap = QPixmap::fromImage(image);
  pixmap.setDevicePixelRatio(ratio);
  return pixmap;
}

}  // namespace

InvitationView::InvitationView(std::string code, QWidget* window)
    : Sheet(window), code_(std::move(code)) {
  setWindowTitle(qtext(text::invitation::title));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(22, 22, 22, 22);
  column->setSpacing(18);
  // 410 wide: the column's texts wrap at 366, and the sheet takes the height
  // they need.
  column->setSizeConstraint(QLayout::SetFixedSize);
  const int inner = 410 - 44;

  auto* symbol = new QLabel(this);
  followPalette(symbol, [symbol] {
    symbol->setPixmap(
        accentLinkSymbol(42, symbol->devicePixelRatioF(), accentTone(symbol->palette())));
  });
  column->addWidget(symbol, 0, Qt::AlignHCenter);
  auto* title = new QLabel(qtext(text::invitation::title), this);
  setTextStyle(title, TextStyle::title2);
  column->addWidget(title, 0, Qt::AlignHCenter);
  auto* instructions = new QLabel(qtext(text::invitation::instructions), this);
  instructions->setWordWrap(true);
  instructions->setAlignment(Qt::AlignHCenter);
  instructions->setFixedWidth(inner);
  setTextStyle(instructions, TextStyle::body, Tone::secondary);
  column->addWidget(instructions);

  // Left out, without a placeholder, when the code makes no symbol.
  if (auto picture = qrImage(code_)) {
    auto* panel = roundedPanel(QStringLiteral("qrPanel"), Qt::white, 10, this);
    auto* panelLayout = new QVBoxLayout(panel);
    panelLayout->setContentsMargins(12, 12, 12, 12);
    qr_ = new QrCodeView(210, panel);
    qr_->setFixedSize(210, 210);
    panel->setFixedSize(210 + 24, 210 + 24);
    qr_->setImage(*picture);
    qr_->setAccessibleName(qtext(text::invitation::qrAccessible));
    panelLayout->addWidget(qr_);
    column->addWidget(panel, 0, Qt::AlignHCenter);
  }

  QColor fill = palette().color(QPalette::WindowText);
  fill.setAlphaF(0.05f);
  auto* codePanel = roundedPanel(QStringLiteral("codePanel"), fill, 8, this);
  codePanel->setFixedWidth(inner);
  auto* codeLayout = new QVBoxLayout(codePanel);
  codeLayout->setContentsMargins(12, 12, 12, 12);
  text_ = new QPlainTextEdit(codePanel);
  text_->setReadOnly(true);
  text_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  // Selectable, not editable: no caret.
  text_->setCursorWidth(0);
  text_->setFrameShape(QFrame::NoFrame);
  text_->setWordWrapMode(QTextOption::WrapAnywhere);
  text_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  text_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  text_->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; }"));
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  mono.setPixelSize(ui::font(TextStyle::caption2).pixelSize());
  text_->setFont(mono);
  text_->document()->setDocumentMargin(0);
  text_->setPlainText(QString::fromStdString(code_));
  // At most three lines show; the rest is cut (selecting still takes it all).
  text_->setFixedHeight(QFontMetrics(mono).lineSpacing() * 3 + 2);
  codeLayout->addWidget(text_);
  column->addWidget(codePanel);

  auto* note = new QLabel(qtext(text::invitation::note), this);
  note->setWordWrap(true);
  note->setAlignment(Qt::AlignHCenter);
  note->setFixedWidth(inner);
  setTextStyle(note, TextStyle::caption, Tone::secondary);
  column->addWidget(note);

  auto* buttons = new QHBoxLayout();
  close_ = new QPushButton(qtext(text::close), this);
  copy_ = new ProminentButton(qtext(text::invitation::copy), this);
  for (QPushButton* button : {close_, copy_}) {
    button->setAutoDefault(false);
    button->setDefault(false);
  }
  makeProminent(copy_);
  BrandProminentLabel::attach(copy_);
  buttons->addWidget(close_);
  buttons->addStretch(1);
  buttons->addWidget(copy_);
  column->addLayout(buttons);
  setCancelButton(close_);

  connect(close_, &QPushButton::clicked, this, &Sheet::dismiss);
  connect(copy_, &QPushButton::clicked, this, &InvitationView::copy);
}

void InvitationView::copy() {
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->clear();
  // Exactly one entry: the code as plain text.
  auto* data = new QMimeData;
  data->setText(QString::fromStdString(code_));
  clipboard->setMimeData(data);
  copied_ = true;
  copy_->setText(qtext(text::invitation::copied));
}

void InvitationView::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    event->accept();
    return;
  }
  Sheet::keyPressEvent(event);
}

}  // namespace kv::ui
