#include "ui/PrinterInfoView.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "ui/Appearance.h"
#include "ui/PlainTextLabel.h"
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

// A filled 8 × 8 circle with a thin outline in the secondary colour: faint
// (30 %) where the ink itself stands out from the background at 3:1, at full
// strength where it does not (black ink on a dark popover, white on a light
// one), so every swatch shows its edge.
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
    QColor background = palette().color(QPalette::Window);
    QColor outline = secondaryColor(this);
    if (contrastRatio(composited(fill(), background), background) >= 3.0) {
      outline.setAlphaF(outline.alphaF() * 0.3f);
    } else {
      // Opaque: what the secondary colour shows over the background, or the
      // text colour itself where even that does not reach 3:1.
      outline = composited(outline, background);
      if (contrastRatio(outline, background) < 3.0) outline = palette().color(QPalette::WindowText);
    }
    painter.setPen(QPen(outline, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(QRectF(0.5, 0.5, 7, 7));
  }

 private:
  std::optional<QColor> fill_;
};

// A supply level drawn with monospaced digits: each digit is centred in a
// cell as wide as the widest digit, so levels line up whatever the font.
class LevelLabel : public QLabel {
 public:
  LevelLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setTextFormat(Qt::PlainText);
  }
  QSize sizeHint() const override {
    return {static_cast<int>(std::ceil(pieces().width)), QFontMetrics(font()).height()};
  }
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(palette().color(foregroundRole()));
    QFontMetricsF metrics(font());
    QRectF area = contentsRect();
    Pieces laid = pieces();
    qreal left = alignment() & Qt::AlignRight ? area.right() + 1 - laid.width : area.left();
    qreal baseline = area.top() + (area.height() - metrics.height()) / 2 + metrics.ascent();
    for (const auto& [x, piece] : laid.at) painter.drawText(QPointF(left + x, baseline), piece);
  }

 private:
  // The text cut into runs of other characters and single digits, each with
  // where it starts.
  struct Pieces {
    std::vector<std::pair<qreal, QString>> at;
    qreal width = 0;
  };
  Pieces pieces() const {
    QFontMetricsF metrics(font());
    qreal cell = 0;
    for (char digit = '0'; digit <= '9'; ++digit)
      cell = std::max(cell, metrics.horizontalAdvance(QLatin1Char(digit)));
    Pieces result;
    QString run;
    auto flush = [&] {
      if (run.isEmpty()) return;
      result.at.emplace_back(result.width, run);
      result.width += metrics.horizontalAdvance(run);
      run.clear();
    };
    for (QChar c : text()) {
      if (!c.isDigit()) {
        run += c;
        continue;
      }
      flush();
      result.at.emplace_back(result.width + (cell - metrics.horizontalAdvance(c)) / 2, QString(c));
      result.width += cell;
    }
    flush();
    return result;
  }
};

// The supply rows' scroll area: as high as all its rows (at the column's
// width), unless a maximum height bounds it; it scrolls then.
class SupplyList : public QScrollArea {
 public:
  SupplyList(int width, QWidget* parent) : QScrollArea(parent), width_(width) {
    setObjectName(QStringLiteral("supplies"));
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  }
  QSize sizeHint() const override {
    QWidget* rows = widget();
    return rows ? QSize(width_, rows->heightForWidth(width_)) : QSize(width_, 0);
  }
  QSize minimumSizeHint() const override {
    // A few lines stay in view however little room there is.
    return {0, std::min(sizeHint().height(), fontMetrics().lineSpacing() * 4)};
  }

 private:
  int width_;
};

}  // namespace

PrinterInfoView::PrinterInfoView(PrinterInfoSelection selection, QWidget* parent)
    : QWidget(parent), selection_(std::move(selection)) {
  // 320 wide whatever its texts: long ones wrap or end in "…".
  setFixedWidth(320);
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(18, 18, 18, 18);
  column_->setSpacing(16);
  auto* header = new QHBoxLayout();
  header->setSpacing(10);
  header->addWidget(new PrinterGlyph(this), 0, Qt::AlignVCenter);
  auto* name = new PlainTextLabel(QString(), this);
  name->setMaximumLines(2);
  setTextStyle(name, TextStyle::headline);
  name_ = name;
  header->addWidget(name_, 1);
  column_->addLayout(header);
  rebuild();
}

void PrinterInfoView::setSelection(PrinterInfoSelection selection) {
  if (selection == selection_) return;
  selection_ = std::move(selection);
  rebuild();
  Q_EMIT contentChanged();
}

int PrinterInfoView::fullHeight() {
  if (supplies_) supplies_->setMaximumHeight(QWIDGETSIZE_MAX);
  return heightNow();
}

int PrinterInfoView::heightNow() const {
  // Measured afresh: before the popover shows, a changed child does not
  // reach the layouts' caches by itself.
  if (content_) {
    if (content_->layout()) content_->layout()->invalidate();
    content_->updateGeometry();
  }
  layout()->invalidate();
  return layout()->totalHeightForWidth(width());
}

int PrinterInfoView::fitHeight(int bound) {
  int height = fullHeight();
  if (!supplies_) return height;
  // Only the supply rows give way (they scroll then), down to a few lines.
  int floor = supplies_->minimumSizeHint().height();
  for (int pass = 0; pass < 3 && height > bound; ++pass) {
    int rows = std::min(supplies_->sizeHint().height(), supplies_->maximumHeight());
    if (rows <= floor) break;
    supplies_->setMaximumHeight(std::max(rows - (height - bound), floor));
    height = heightNow();
  }
  return height;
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
  supplies_ = nullptr;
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
  // Shown now, not when the layout gets to it: the popover measures it at once.
  content_->show();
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
  // The rows scroll when the screen has no room for all of them (a printer
  // may report 32).
  QMargins margins = column_->contentsMargins();
  supplies_ = new SupplyList(width() - margins.left() - margins.right(), content);
  auto* rows = new QWidget(supplies_);
  auto* rowsColumn = new QVBoxLayout(rows);
  // Clear of the scroll bar, when there is one.
  rowsColumn->setContentsMargins(0, 0, 4, 0);
  rowsColumn->setSpacing(8);
  for (const auto& supply : supplies) {
    auto* row = new QWidget(rows);
    row->setObjectName(QStringLiteral("supply-%1").arg(supply.id));
    auto* items = new QHBoxLayout(row);
    items->setContentsMargins(0, 0, 0, 0);
    items->setSpacing(10);
    auto* swatch = new Swatch(supplyColor(supply.color), row);
    swatch->setObjectName(QStringLiteral("swatch"));
    // The readable colour, none for the secondary one.
    if (auto color = supplyColor(supply.color)) swatch->setProperty("fill", *color);
    items->addWidget(swatch, 0, Qt::AlignVCenter);
    // At most two lines; a longer name ends in "…" and shows whole as tooltip.
    auto* name = new PlainTextLabel(QString::fromStdString(supply.displayName()), row);
    name->setMaximumLines(2);
    setTextStyle(name, TextStyle::caption);
    name->setObjectName(QStringLiteral("name"));
    items->addWidget(name, 1);
    auto* level = new LevelLabel(levelText(supply), row);
    setTextStyle(level, TextStyle::caption, levelWarns(supply) ? Tone::warning : Tone::secondary);
    level->setObjectName(QStringLiteral("level"));
    level->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    items->addWidget(level, 0, Qt::AlignVCenter);
    rowsColumn->addWidget(row);
  }
  supplies_->setWidget(rows);
  column->addWidget(supplies_, 1);
  column->addWidget(
      label(qtext(text::info::suppliesFooter), TextStyle::caption2, Tone::secondary, content));
  return content;
}

}  // namespace kv::ui
