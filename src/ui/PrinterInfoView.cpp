#include "ui/PrinterInfoView.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/Appearance.h"
#include "ui/PrinterGlyph.h"
#include "ui/UiText.h"

namespace kv::ui {

namespace {

bool contains(const std::vector<std::string>& values, const char* wanted) {
  return std::find(values.begin(), values.end(), wanted) != values.end();
}

QLabel* label(const QString& text, TextStyle style, Tone tone, QWidget* parent) {
  auto* result = new QLabel(text, parent);
  result->setTextFormat(Qt::PlainText);
  setTextStyle(result, style, tone);
  return result;
}

// A filled 8 × 8 circle with a thin outline in the secondary colour.
class Swatch : public QWidget {
 public:
  Swatch(std::optional<QColor> fill, QWidget* parent) : QWidget(parent), fill_(fill) {
    setFixedSize(8, 8);
  }
  QColor fill() const { return fill_.value_or(secondaryColor(this)); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill());
    painter.drawEllipse(QRectF(0, 0, 8, 8));
    QColor outline = secondaryColor(this);
    outline.setAlphaF(outline.alphaF() * 0.3f);
    painter.setPen(QPen(outline, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(QRectF(0.5, 0.5, 7, 7));
  }

 private:
  std::optional<QColor> fill_;
};

}  // namespace

PrinterInfoView::PrinterInfoView(PrinterInfoSelection selection, QWidget* parent)
    : QWidget(parent), selection_(std::move(selection)) {
  setFixedWidth(320);
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(18, 18, 18, 18);
  column_->setSpacing(16);
  column_->setSizeConstraint(QLayout::SetFixedSize);
  auto* header = new QHBoxLayout();
  header->setSpacing(10);
  header->addWidget(new PrinterGlyph(this), 0, Qt::AlignVCenter);
  name_ = label(QString(), TextStyle::headline, Tone::primary, this);
  name_->setWordWrap(true);
  name_->setFixedWidth(320 - 36 - 26 - 10);
  header->addWidget(name_, 1);
  column_->addLayout(header);
  rebuild();
}

void PrinterInfoView::setSelection(PrinterInfoSelection selection) {
  if (selection == selection_) return;
  selection_ = std::move(selection);
  rebuild();
}

QString PrinterInfoView::duplexText(const IPPMessage& message) {
  auto sides = message.strings("sides-supported");
  if (contains(sides, "two-sided-long-edge") || contains(sides, "two-sided-short-edge"))
    return qtext(text::info::supported);
  if (!sides.empty()) return qtext(text::info::oneSidedOnly);
  return qtext(text::info::notReported);
}

QString PrinterInfoView::colorText(const IPPMessage& message) {
  if (PrinterAttributes{message}.color()) return qtext(text::info::supported);
  if (!message.values("color-supported").empty()) return qtext(text::info::monochrome);
  if (!message.strings("print-color-mode-supported").empty()) return qtext(text::info::monochrome);
  return qtext(text::info::notReported);
}

std::optional<QString> PrinterInfoView::mediaText(const IPPMessage& message) {
  auto media = message.strings("media-supported");
  if (media.empty()) return std::nullopt;
  return mediaCountText(static_cast<qsizetype>(media.size()));
}

std::optional<QColor> PrinterInfoView::supplyColor(const std::optional<std::string>& color) {
  if (!color || color->size() != 7 || (*color)[0] != '#') return std::nullopt;
  unsigned value = 0;
  for (std::size_t i = 1; i < 7; ++i) {
    char c = (*color)[i];
    unsigned digit;
    if (c >= '0' && c <= '9')
      digit = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f')
      digit = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      digit = static_cast<unsigned>(c - 'A' + 10);
    else
      return std::nullopt;
    value = value * 16 + digit;
  }
  return QColor::fromRgb((value >> 16) & 0xff, (value >> 8) & 0xff, value & 0xff);
}

QString PrinterInfoView::levelText(const PrinterSupply& supply) {
  if (!supply.percent) return qtext(text::info::levelUnknown);
  return percentText(static_cast<int>(*supply.percent));
}

bool PrinterInfoView::levelWarns(const PrinterSupply& supply) {
  if (!supply.percent) return false;
  return supply.waste ? *supply.percent > 79 : *supply.percent < 11;
}

void PrinterInfoView::rebuild() {
  name_->setText(QString::fromStdString(selection_.name));
  if (content_) {
    column_->removeWidget(content_);
    content_->deleteLater();
  }
  content_ = nullptr;
  loading_ = nullptr;
  std::optional<IPPMessage> message;
  if (selection_.data) {
    try {
      message = IPPMessage::parse(*selection_.data);
    } catch (...) {
      // Unreadable data is no error here: the loading line stands.
    }
  }
  if (!message) {
    loading_ = label(qtext(text::info::loading), TextStyle::callout, Tone::secondary, this);
    content_ = loading_;
  } else {
    content_ = facts(*message);
  }
  column_->addWidget(content_);
}

QWidget* PrinterInfoView::facts(const IPPMessage& message) {
  auto* content = new QWidget(this);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(16);

  auto* grid = new QGridLayout();
  grid->setHorizontalSpacing(18);
  grid->setVerticalSpacing(8);
  int row = 0;
  auto fact = [&](const char* name, const QString& value) {
    grid->addWidget(label(qtext(name), TextStyle::callout, Tone::secondary, content), row, 0);
    grid->addWidget(label(value, TextStyle::callout, Tone::primary, content), row, 1);
    ++row;
  };
  fact(text::info::duplex, duplexText(message));
  fact(text::info::color, colorText(message));
  if (auto media = mediaText(message)) fact(text::info::media, *media);
  grid->setColumnStretch(1, 1);
  column->addLayout(grid);

  auto* line = new QFrame(content);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  column->addWidget(line);
  column->addWidget(
      label(qtext(text::info::suppliesHeading), TextStyle::subheadline, Tone::primary, content));

  auto supplies = PrinterAttributes{message}.supplies();
  if (supplies.empty()) {
    auto* none = label(qtext(text::info::noSupplies), TextStyle::caption, Tone::secondary, content);
    none->setWordWrap(true);
    column->addWidget(none);
    return content;
  }
  for (const auto& supply : supplies) {
    auto* row = new QWidget(content);
    row->setObjectName(QStringLiteral("supply-%1").arg(supply.id));
    auto* items = new QHBoxLayout(row);
    items->setContentsMargins(0, 0, 0, 0);
    items->setSpacing(10);
    auto* swatch = new Swatch(supplyColor(supply.color), row);
    swatch->setObjectName(QStringLiteral("swatch"));
    // The readable colour, none for the secondary one.
    if (auto color = supplyColor(supply.color)) swatch->setProperty("fill", *color);
    items->addWidget(swatch, 0, Qt::AlignVCenter);
    auto* name =
        label(QString::fromStdString(supply.displayName()), TextStyle::caption, Tone::primary, row);
    name->setObjectName(QStringLiteral("name"));
    name->setWordWrap(true);
    name->setMaximumHeight(name->fontMetrics().lineSpacing() * 2 + 2);
    items->addWidget(name, 1);
    auto* level = label(levelText(supply), TextStyle::caption,
                        levelWarns(supply) ? Tone::warning : Tone::secondary, row);
    level->setObjectName(QStringLiteral("level"));
    level->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    items->addWidget(level, 0, Qt::AlignVCenter);
    column->addWidget(row);
  }
  column->addWidget(
      label(qtext(text::info::suppliesFooter), TextStyle::caption2, Tone::secondary, content));
  return content;
}

}  // namespace kv::ui
