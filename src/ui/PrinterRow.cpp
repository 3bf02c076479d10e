/*
 * Lays out one printer's row and keeps it in step with the model without rebuilding it. A model
 * notice goes through update() to refresh(), which renews the name, the button states and the
 * shared flag and ends in refreshStatus(); the timer's tick enters at refreshStatus() and so
 * touches just the status line, the activity indicator and the light. Clicks and pointer moves go
 * out through the callbacks in actions_, except that the client row's extra button calls the model
 * itself. The key and the kind of extra button are settled in the constructor.
 */
#include "ui/PrinterRow.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStyleOptionFocusRect>
#include <QVBoxLayout>

#include "app/ApplicationModel.h"
#include "ui/Appearance.h"
#include "ui/PlainTextLabel.h"
#include "ui/PrinterActivityIndicator.h"
#include "ui/PrinterConnectionLight.h"
#include "ui/PrinterGlyph.h"
#include "ui/PrinterRowStatus.h"
#include "ui/RowActionButton.h"
#include "ui/UiText.h"

namespace kv::ui {

// A plain button whose label is a layout of widgets (glyph, name, status);
// its whole rectangle takes the clicks.
class PrinterRow::InfoButton : public QAbstractButton {
 public:
  explicit InfoButton(QWidget* parent) : QAbstractButton(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  }
  // The layout inside the button sets its size. Without one, the invalid QSize tells the parent
  // layout that there is no preference.
  QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QSize(); }
  QSize minimumSizeHint() const override { return layout() ? layout()->minimumSize() : QSize(); }

 protected:
  // The child widgets paint themselves, so all that is left to draw here is the keyboard focus
  // frame.
  void paintEvent(QPaintEvent*) override {
    if (!hasFocus()) return;
    QPainter painter(this);
    QStyleOptionFocusRect option;
    option.initFrom(this);
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
  }
};

namespace {

// Plain text shows markup characters in a status literally. The label lets mouse events through,
// so a click on it lands on the button beneath.
QLabel* plainLabel(QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  return label;
}

}  // namespace

// key_ is computed from target_, not from the moved-from parameter; this works because target_ is
// declared before key_ in the class.
PrinterRow::PrinterRow(ApplicationModel& model, PrinterListTarget target, PrinterRowActions actions,
                       QWidget* parent)
    : QWidget(parent),
      model_(model),
      target_(std::move(target)),
      actions_(std::move(actions)),
      key_(rowKey(target_)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(8, 8, 8, 8);
  row->setSpacing(10);

  info_ = new InfoButton(this);
  info_->setToolTip(qtext(text::rows::infoHelp));
  auto* label = new QHBoxLayout(info_);
  label->setContentsMargins(0, 0, 0, 0);
  label->setSpacing(10);
  label->addWidget(new PrinterGlyph(info_), 0, Qt::AlignVCenter);
  auto* texts = new QVBoxLayout();
  texts->setSpacing(4);
  // One line; a long name ends in "…" (not widening the window) and shows
  // whole as the name's tooltip. Clicks on it go on to the button.
  auto* name = new PlainTextLabel(QString(), info_);
  name->setMaximumLines(1);
  name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  setTextStyle(name, TextStyle::headline);
  name_ = name;
  texts->addWidget(name_);
  status_ = plainLabel(info_);
  setTextStyle(status_, TextStyle::caption, Tone::secondary);
  status_->setWordWrap(true);
  status_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  // Room for two wrapped lines and 2 pixels more: a line spacing of 14 gives 30. Longer text is
  // cut off, so one wordy hint cannot stretch the row.
  status_->setMaximumHeight(status_->fontMetrics().lineSpacing() * 2 + 2);
  texts->addWidget(status_);
  activity_ = new PrinterActivityIndicator(info_);
  activity_->setAttribute(Qt::WA_TransparentForMouseEvents);
  activity_->hide();
  texts->addWidget(activity_);
  label->addLayout(texts, 1);
  row->addWidget(info_, 1);
  // The callbacks may be left empty, and calling an empty std::function throws, hence the test
  // before this call and those below.
  connect(info_, &QAbstractButton::clicked, this, [this] {
    if (actions_.info) actions_.info(key_);
  });

  if (target_.isRemote()) {
    extra_ = new QPushButton(qtext(text::rows::addToSystem), this);
    extra_->setFlat(false);
    connect(extra_, &QPushButton::clicked, this, [this] { model_.openSystemPrinterBrowser(); });
  } else {
    extra_ = new QPushButton(qtext(text::rows::codeAndQr), this);
    // The target is read at the click, not captured here, so the callback gets the printer from
    // the latest update().
    connect(extra_, &QPushButton::clicked, this, [this] {
      if (actions_.share) actions_.share(*target_.printer());
    });
  }
  extra_->setFont(ui::font(TextStyle::callout, extra_->font()));
  extra_->setAutoDefault(false);
  row->addWidget(extra_, 0, Qt::AlignVCenter);

  auto* buttons = new QHBoxLayout();
  buttons->setSpacing(8);
  // The key plus a suffix forms the button's focus id, for example "local:office:rename".
  rename_ = new RowActionButton(Symbol::pencil, qtext(text::rows::renameHelp),
                                key_ + QStringLiteral(":rename"), this);
  remove_ = new RowActionButton(Symbol::minusCircle, qtext(text::rows::removeHelp),
                                key_ + QStringLiteral(":remove"), this);
  buttons->addWidget(rename_);
  buttons->addWidget(remove_);
  row->addLayout(buttons);
  connect(rename_, &QToolButton::clicked, this, [this] {
    if (actions_.rename) actions_.rename(target_);
  });
  connect(remove_, &QToolButton::clicked, this, [this] {
    if (actions_.remove) actions_.remove(target_);
  });

  light_ = new PrinterConnectionLight(this);
  row->addWidget(light_, 0, Qt::AlignVCenter);

  // Fills in the name, states and texts; until here the labels are empty.
  refresh();
}

// The new target must have the same key and kind as the old one: key_ and the extra button are not
// made again.
void PrinterRow::update(PrinterListTarget target) {
  target_ = std::move(target);
  refresh();
}

// Runs on every notice, so the name is set only if it differs. shared_ has to be settled before
// refreshStatus(), which uses it for the status text of a local row.
void PrinterRow::refresh() {
  QString name = QString::fromStdString(targetName(model_, target_));
  if (name_->text() != name) name_->setText(name);
  info_->setAccessibleName(name);
  rename_->setAccessibleName(renameAccessibleName(name));
  remove_->setAccessibleName(removeAccessibleName(name));
  rename_->setEnabled(!model_.busy());
  remove_->setEnabled(!model_.busy());

  if (const auto* connection = target_.connection()) {
    // The button shows only while the model lists this connection among those needing setup in the
    // system.
    extra_->setVisible(model_.systemPrinterSetup().count(connection->id) > 0);
  } else {
    // Read on every notice: a share made while the window is open shows at once.
    shared_ = isShared(model_, *target_.printer());
  }
  refreshStatus();
}

// A client light that is not ready carries the same wording as the status line, so the two agree
// on the reason. A server light has one fixed text for each state.
void PrinterRow::refreshLight() {
  if (const auto* connection = target_.connection()) {
    bool ready = model_.printerReady(*connection);
    light_->set(ready,
                ready ? qtext(text::rows::clientLightReady) : remoteStatus(model_, *connection));
  } else {
    bool ready = model_.localPrinterReady(*target_.printer());
    light_->set(ready,
                qtext(ready ? text::rows::serverLightReady : text::rows::serverLightNotReady));
  }
}

// While a job prints, the indicator takes the place of the status line. The label then keeps its
// old text unseen, and the fresh text is written once printing ends.
void PrinterRow::refreshStatus() {
  bool printing;
  QString status;
  if (const auto* connection = target_.connection()) {
    printing = model_.remotePrinting(*connection);
    if (!printing) status = remoteStatus(model_, *connection);
  } else {
    printing = model_.localPrinting(*target_.printer());
    if (!printing) status = localStatus(model_, *target_.printer(), shared_);
  }
  if (printing) {
    status_->hide();
    activity_->show();
    activity_->syncMotion();
  } else {
    // One widget is hidden before the other is shown, so the two do not take up room together.
    activity_->hide();
    if (status_->text() != status) status_->setText(status);
    status_->show();
  }
  // Readiness ages with the clock as the status line does.
  refreshLight();
}

void PrinterRow::setActionsRevealed(bool revealed) {
  rename_->setRevealed(revealed);
  remove_->setRevealed(revealed);
}

// The row only reports the pointer. Revealing the buttons is left to setActionsRevealed(), since
// keyboard focus counts there too.
void PrinterRow::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  if (actions_.hover) actions_.hover(key_, true);
}

// Qt sends no leave event to a widget when the pointer moves onto one of its children, so reaching
// for a button inside the row does not end the hover.
void PrinterRow::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  if (actions_.hover) actions_.hover(key_, false);
}

}  // namespace kv::ui
