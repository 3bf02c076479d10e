/*
 * Offers the model's available local printers as clickable rows and hands the chosen one back to
 * the model. Notices from the model and from its printer store both lead to refresh(), which
 * compares the ids and names it wants with those shown and rebuilds the rows only when they
 * differ. A click carries the printer's id to choose(), which looks it up again in the model, so a
 * row that has gone stale adds nothing. After the first successful choice chosen_ blocks further
 * ones while the sheet closes.
 */
#include "ui/AddLocalPrinterView.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStyleOptionFocusRect>
#include <QVBoxLayout>
#include <algorithm>

#include "app/ApplicationModel.h"
#include "ui/Appearance.h"
#include "ui/Icons.h"
#include "ui/PlainTextLabel.h"
#include "ui/PrinterGlyph.h"
#include "ui/UiText.h"

namespace kv::ui {

// One printer: glyph, name, space, "plus.circle"; the whole row is the button.
class AddLocalPrinterView::Row : public QAbstractButton {
 public:
  // The button's own text is never painted: paintEvent() draws only hover and focus, and the child
  // label shows the name. The text is there for callers of rows().
  Row(const QString& name, QWidget* parent) : QAbstractButton(parent) {
    setText(name);
    setAccessibleName(name);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 6, 0, 6);
    row->setSpacing(12);
    row->addWidget(new PrinterGlyph(this), 0, Qt::AlignVCenter);
    // One line; a long name ends in "…" and shows whole as its tooltip.
    auto* label = new PlainTextLabel(name, this);
    label->setMaximumLines(1);
    // Ignored drops the name's width from the row's size. Otherwise a long name could make the row
    // wider than the list, which has no horizontal scroll bar.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(label, 1);
    auto* plus = new QLabel(this);
    setSymbol(plus, Symbol::plusCircle, QSize(16, 16), Tone::accent);
    plus->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(plus, 0, Qt::AlignVCenter);
  }
  QSize sizeHint() const override { return layout()->sizeHint(); }
  QSize minimumSizeHint() const override { return layout()->minimumSize(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!hasFocus() && !underMouse()) return;
    QPainter painter(this);
    if (underMouse()) {
      QColor hover = palette().color(QPalette::Highlight);
      hover.setAlphaF(0.12f);
      painter.fillRect(rect(), hover);
    }
    if (hasFocus()) {
      QStyleOptionFocusRect option;
      option.initFrom(this);
      style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
    }
  }
  // Hover is read from underMouse() while painting, so entering and leaving must each ask for a
  // repaint.
  void enterEvent(QEnterEvent* event) override {
    QAbstractButton::enterEvent(event);
    update();
  }
  void leaveEvent(QEvent* event) override {
    QAbstractButton::leaveEvent(event);
    update();
  }
};

AddLocalPrinterView::AddLocalPrinterView(ApplicationModel& model, QWidget* window)
    : Sheet(window), model_(model) {
  setWindowTitle(qtext(text::addPrinter::title));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(22, 22, 22, 22);
  column->setSpacing(16);
  setFixedWidth(410);

  auto* heading = new QLabel(qtext(text::addPrinter::title), this);
  setTextStyle(heading, TextStyle::headline);
  column->addWidget(heading);
  auto* line = new QLabel(qtext(text::addPrinter::line), this);
  line->setWordWrap(true);
  setTextStyle(line, TextStyle::callout, Tone::secondary);
  column->addWidget(line);

  list_ = new QScrollArea(this);
  list_->setWidgetResizable(true);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->setFrameShape(QFrame::StyledPanel);
  auto* content = new QWidget(list_);
  rowsLayout_ = new QVBoxLayout(content);
  rowsLayout_->setContentsMargins(8, 0, 8, 0);
  rowsLayout_->setSpacing(0);
  // The stretch stays last because refresh() inserts row i at index i, before it. It takes up
  // spare height and keeps a short list at the top.
  rowsLayout_->addStretch(1);
  list_->setWidget(content);
  column->addWidget(list_);

  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  auto* cancel = new QPushButton(qtext(text::cancel), this);
  // Push buttons in a dialog are auto-default, so without this Return could press Cancel.
  cancel->setAutoDefault(false);
  buttons->addWidget(cancel);
  column->addLayout(buttons);
  setCancelButton(cancel);
  connect(cancel, &QPushButton::clicked, this, &Sheet::dismiss);

  notices_ = model_.changed.connect([this](ApplicationModel::Field) { refresh(); });
  printerObserver_ = model_.printers().observe([this](PrinterStore::Property) { refresh(); });
  refresh();
}

AddLocalPrinterView::~AddLocalPrinterView() {
  // The store knows the observer only by this number, and its lambda holds this, so it must be
  // removed before the view is gone.
  model_.printers().unobserve(printerObserver_);
}

// One entry gives 48, raised to 70; three give 144; six give 288, cut to 240, and the list scrolls
// from there.
int AddLocalPrinterView::listHeight(std::size_t entries) {
  double height = std::min(std::max(static_cast<double>(entries) * 48.0, 70.0), 240.0);
  return static_cast<int>(height);
}

void AddLocalPrinterView::refresh() {
  std::vector<std::pair<std::string, std::string>> wanted;
  for (const auto& printer : model_.availableLocalPrinters())
    wanted.emplace_back(printer.id, model_.localName(printer));
  // With no printers on the first call both lists are empty, so only the height is set, to 70.
  if (wanted == shown_ && rows_.size() == wanted.size()) {
    list_->setFixedHeight(listHeight(wanted.size()));
    return;
  }
  // The sheet keeps no state of its own: the rows are made anew.
  for (QAbstractButton* row : rows_) {
    rowsLayout_->removeWidget(row);
    row->hide();
    // A notice can arrive while a row's click is still being handled, so the row is only hidden
    // now and deleted later, from the event loop. Deleting it here could destroy the sender, and
    // the id its lambda passed on, in mid-call.
    row->deleteLater();
  }
  rows_.clear();
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    auto* row = new Row(QString::fromStdString(wanted[i].second), list_->widget());
    // The lambda needs its own copy of the id, since wanted is moved away below.
    std::string id = wanted[i].first;
    connect(row, &QAbstractButton::clicked, this, [this, id] { choose(id); });
    rowsLayout_->insertWidget(static_cast<int>(i), row);
    rows_.push_back(row);
  }
  shown_ = std::move(wanted);
  list_->setFixedHeight(listHeight(shown_.size()));
}

// If the printer has left the model's list since the row was made, nothing matches: chosen_ stays
// false and the sheet stays open for another choice.
void AddLocalPrinterView::choose(const std::string& printerID) {
  // A double click chooses once.
  if (chosen_) return;
  for (const auto& printer : model_.availableLocalPrinters()) {
    if (printer.id != printerID) continue;
    chosen_ = true;
    model_.addLocalPrinter(printer);
    dismiss();
    return;
  }
}

}  // namespace kv::ui
