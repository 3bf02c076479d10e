#include "ui/ConfigurationView.h"

#include <QButtonGroup>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStyleOptionToolButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <functional>

#include "app/ApplicationModel.h"
#include "ui/AddLocalPrinterView.h"
#include "ui/Appearance.h"
#include "ui/Icons.h"
#include "ui/InvitationView.h"
#include "ui/JoinPrinterView.h"
#include "ui/PrinterInfoPopover.h"
#include "ui/PrinterList.h"
#include "ui/PrinterRenameView.h"
#include "ui/PrinterRowStatus.h"
#include "ui/ProminentButton.h"
#include "ui/RemovePrinterAlert.h"
#include "ui/SharePrinterView.h"
#include "ui/UiText.h"

namespace kv::ui {

namespace {

// The error alert's message column, at the least (the window is 460 wide).
constexpr int errorTextWidth = 280;

QFrame* divider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  return line;
}

// The menu's button: its symbol alone, without the arrow of a button with a
// menu. (A style sheet could hide the arrow too, but it fixes the button's
// palette at the one in force, and its symbol would not follow the desktop's.)
class MenuButton : public QToolButton {
 public:
  using QToolButton::QToolButton;

 protected:
  void initStyleOption(QStyleOptionToolButton* option) const override {
    QToolButton::initStyleOption(option);
    option->features &= ~QStyleOptionToolButton::HasMenu;
  }
};

// Borderless icon button; its tooltip is its accessible name.
template <class Button = QToolButton>
Button* iconButton(Symbol symbol, const QString& name, QWidget* parent) {
  auto* button = new Button(parent);
  button->setIconSize(QSize(18, 18));
  setSymbol(button, symbol);
  button->setAutoRaise(true);
  button->setToolTip(name);
  button->setAccessibleName(name);
  button->setFocusPolicy(Qt::StrongFocus);
  return button;
}

// Opens a sheet or alert held in slot; when it finishes (any way) the slot
// is emptied first, then gone runs.
template <class Presented>
void present(QObject* owner, QPointer<Presented>& slot, Presented* made,
             std::function<void()> gone) {
  slot = made;
  // Bound to the owner of slot: nothing runs once it is gone.
  QObject::connect(made, &QDialog::finished, owner, [&slot, gone = std::move(gone)] {
    slot = nullptr;
    gone();
  });
  made->open();
}

QPushButton* roleButton(const char* label, QWidget* parent) {
  auto* button = new QPushButton(qtext(label), parent);
  button->setCheckable(true);
  button->setAutoDefault(false);
  button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  return button;
}

// The text the grey "Hinzufügen" is drawn in.
QColor disabledLabel(const QWidget* widget) {
  return secondaryColor(widget);
}

}  // namespace

ConfigurationView::ConfigurationView(ApplicationModel& model, SceneActions scenes, QWidget* parent)
    : QWidget(parent),
      model_(model),
      scenes_(std::move(scenes)),
      tab_(model.settings().string(selectedStationTabKey).value_or("client")) {
  QPalette tinted = palette();
  tinted.setColor(QPalette::Highlight, accentColor());
  setPalette(tinted);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  // Header: role picker, space, the tab's add button.
  auto* header = new QHBoxLayout();
  header->setContentsMargins(16, 14, 16, 14);
  rolePicker_ = new QWidget(this);
  rolePicker_->setAccessibleName(qtext(text::configuration::rolePicker));
  rolePicker_->setFixedWidth(220);
  auto* segments = new QHBoxLayout(rolePicker_);
  segments->setContentsMargins(0, 0, 0, 0);
  segments->setSpacing(0);
  clientRole_ = roleButton(text::configuration::roleClient, rolePicker_);
  serverRole_ = roleButton(text::configuration::roleServer, rolePicker_);
  segments->addWidget(clientRole_);
  segments->addWidget(serverRole_);
  auto* roles = new QButtonGroup(rolePicker_);
  roles->setExclusive(true);
  roles->addButton(clientRole_);
  roles->addButton(serverRole_);
  header->addWidget(rolePicker_);
  header->addStretch(1);

  // The prominent buttons draw their symbol in their label's colour.
  join_ = new ProminentButton(bundledIcon(Symbol::plus), qtext(text::configuration::join), this);
  join_->setAutoDefault(false);
  makeProminent(join_);
  BrandProminentLabel::attach(join_);
  add_ = new ProminentButton(bundledIcon(Symbol::plus), qtext(text::configuration::add), this);
  add_->setAutoDefault(false);
  header->addWidget(join_);
  header->addWidget(add_);
  column->addLayout(header);
  column->addWidget(divider(this));

  PrinterRowActions actions;
  actions.rename = [this](const PrinterListTarget& target) { presentRename(target); };
  actions.remove = [this](const PrinterListTarget& target) { presentRemove(target); };
  actions.share = [this](const LocalPrinter& printer) { presentShare(printer); };
  actions.info = [this](const QString& key) { presentInfo(key); };
  list_ = new PrinterList(model_, std::move(actions), this);
  list_->setServerTab(serverTab());
  column->addWidget(list_, 1);
  column->addWidget(divider(this));

  bottomBar_ = new QHBoxLayout();
  bottomBar_->setContentsMargins(16, 10, 16, 10);
  bottomBar_->addStretch(1);
  history_ = iconButton(Symbol::clock, qtext(text::configuration::history), this);
  settings_ = iconButton(Symbol::gearshape, qtext(text::configuration::settings), this);
  bottomBar_->addWidget(history_);
  bottomBar_->addWidget(settings_);
  column->addLayout(bottomBar_);

  connect(clientRole_, &QPushButton::clicked, this, [this] { selectTab(false); });
  connect(serverRole_, &QPushButton::clicked, this, [this] { selectTab(true); });
  connect(join_, &QPushButton::clicked, this, &ConfigurationView::presentJoin);
  connect(add_, &QPushButton::clicked, this, &ConfigurationView::presentAdd);
  connect(history_, &QToolButton::clicked, this, [this] { scenes_.openHistory(); });
  connect(settings_, &QToolButton::clicked, this, [this] { scenes_.openSettings(); });

  notices_ = model_.changed.connect([this](ApplicationModel::Field field) {
    modelNotice();
    if (field == ApplicationModel::Field::error) updateErrorAlert();
  });
  printerObserver_ = model_.printers().observe([this](PrinterStore::Property) { modelNotice(); });
  modelNotice();
  updateErrorAlert();
}

ConfigurationView::~ConfigurationView() {
  model_.printers().unobserve(printerObserver_);
}

int ConfigurationView::minimumHeightFor(std::size_t rows) {
  int n = static_cast<int>(std::max<std::size_t>(rows, 1));
  return std::min(std::max(n * 72 + 108, 190), 390);
}

bool ConfigurationView::isServerTab(const std::string& stored) {
  return stored == "server";
}

bool ConfigurationView::serverTab() const {
  return isServerTab(tab_);
}

void ConfigurationView::selectTab(bool server) {
  tab_ = server ? "server" : "client";
  model_.settings().setString(selectedStationTabKey, tab_);
  list_->setServerTab(server);
  modelNotice();
}

void ConfigurationView::modelNotice() {
  list_->refresh();
  refreshHeader();
  setMinimumSize(460, minimumHeightFor(list_->rows().size()));
  updatePopover();
}

void ConfigurationView::refreshHeader() {
  bool server = serverTab();
  clientRole_->setChecked(!server);
  serverRole_->setChecked(server);
  join_->setVisible(!server);
  add_->setVisible(server);
  bool available = !model_.availableLocalPrinters().empty();
  if (add_->isEnabled() != available || add_->toolTip().isEmpty()) {
    add_->setEnabled(available);
    if (available) {
      makeProminent(add_, QColor(203, 255, 140), QColor(14, 19, 32));
      add_->setToolTip(qtext(text::configuration::addHelp));
    } else {
      makeProminent(add_, palette().color(QPalette::Mid), disabledLabel(this));
      QPalette grey = add_->palette();
      grey.setColor(QPalette::Disabled, QPalette::ButtonText, disabledLabel(this));
      grey.setColor(QPalette::Disabled, QPalette::Button, palette().color(QPalette::Mid));
      add_->setPalette(grey);
      add_->setToolTip(qtext(text::configuration::addNoneHelp));
    }
  }
}

void ConfigurationView::setTrayMenu(QMenu* menu) {
  if (menuButton_) return;
  menuButton_ = iconButton<MenuButton>(Symbol::openMenu, qtext(text::menu::menuButton), this);
  menuButton_->setMenu(menu);
  menuButton_->setPopupMode(QToolButton::InstantPopup);
  bottomBar_->addWidget(menuButton_);
}

// --- Presentations -----------------------------------------------------------

AddLocalPrinterView* ConfigurationView::addSheet() const {
  return adding_;
}

PrinterRenameView* ConfigurationView::renameSheet() const {
  return editing_;
}

RemovePrinterAlert* ConfigurationView::removeAlert() const {
  return removing_;
}

SharePrinterView* ConfigurationView::shareSheet() const {
  return sharing_;
}

JoinPrinterView* ConfigurationView::joinSheet() const {
  return joining_;
}

InvitationView* ConfigurationView::invitationSheet() const {
  return invitation_;
}

QMessageBox* ConfigurationView::errorAlert() const {
  return errorAlert_;
}

PrinterInfoPopover* ConfigurationView::infoPopover() const {
  return popover_;
}

void ConfigurationView::presentAdd() {
  if (adding_ || !add_->isEnabled()) return;
  present(this, adding_, new AddLocalPrinterView(model_, window()), [this] { updateErrorAlert(); });
}

void ConfigurationView::presentJoin() {
  if (joining_) return;
  present(this, joining_, new JoinPrinterView(model_, window()), [this] { updateErrorAlert(); });
}

void ConfigurationView::presentRename(const PrinterListTarget& target) {
  if (editing_) return;
  present(this, editing_, new PrinterRenameView(model_, target, window()),
          [this] { updateErrorAlert(); });
}

void ConfigurationView::presentRemove(const PrinterListTarget& target) {
  if (removing_) return;
  present(this, removing_, new RemovePrinterAlert(model_, target, window()),
          [this] { updateErrorAlert(); });
}

void ConfigurationView::presentShare(const LocalPrinter& printer) {
  if (sharing_) return;
  present(this, sharing_, new SharePrinterView(model_, printer, window()), [this] {
    // The hand-over: a code left by the share opens the invitation sheet.
    if (const auto& code = model_.invitation()) presentInvitation(*code);
    updateErrorAlert();
  });
}

void ConfigurationView::presentInvitation(const std::string& code) {
  if (invitation_) return;
  present(this, invitation_, new InvitationView(code, window()), [this] {
    // Shown once: a later share sheet that closes without a code opens none.
    model_.setInvitation(std::nullopt);
  });
}

bool ConfigurationView::windowShown() const {
  const QWindow* handle = window()->windowHandle();
  return window()->isVisible() && handle && handle->isExposed();
}

void ConfigurationView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The window's surface exists now: watch it come on screen.
  if (QWindow* handle = window()->windowHandle(); handle && handle != watchedWindow_) {
    if (watchedWindow_) watchedWindow_->removeEventFilter(this);
    watchedWindow_ = handle;
    handle->installEventFilter(this);
  }
}

bool ConfigurationView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == watchedWindow_ && event->type() == QEvent::Expose && watchedWindow_->isExposed())
    // Once the window is on screen and placed, an error that waited opens.
    QMetaObject::invokeMethod(this, &ConfigurationView::updateErrorAlert, Qt::QueuedConnection);
  return QWidget::eventFilter(watched, event);
}

void ConfigurationView::updateErrorAlert() {
  const auto& error = model_.error();
  bool show = error && !sharing_ && !joining_ && !editing_ && !removing_;
  if (!show) {
    // Gone with the error (not when only held back: it stays up then).
    if (errorAlert_ && !error) errorAlert_->close();
    return;
  }
  QString message = QString::fromStdString(*error);
  if (errorAlert_) {
    errorAlert_->setInformativeText(message);
    return;
  }
  // Opened over the window on screen only: an alert opened before the window
  // is shown and placed (an error pending when it opens) would land apart
  // from it, maybe under it. It waits for the window then.
  if (!windowShown()) return;
  auto* alert = new QMessageBox(window());
  alert->setAttribute(Qt::WA_DeleteOnClose);
  alert->setWindowModality(Qt::WindowModal);
  alert->setIcon(QMessageBox::Warning);
  alert->setWindowTitle(qtext(text::configuration::errorTitle));
  alert->setTextFormat(Qt::PlainText);
  alert->setText(qtext(text::configuration::errorTitle));
  alert->setInformativeText(message);
  if (auto* label = alert->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
    label->setTextFormat(Qt::PlainText);
    // The alert takes its width from the short title: without a floor, a
    // one-sentence message would stand a word or two per line.
    label->setMinimumWidth(errorTextWidth);
  }
  QPushButton* ok = alert->addButton(qtext(text::ok), QMessageBox::AcceptRole);
  alert->setEscapeButton(ok);
  alert->setDefaultButton(ok);
  errorAlert_ = alert;
  connect(alert, &QDialog::finished, this, [this] {
    errorAlert_ = nullptr;
    // "OK" or any other way out clears it.
    model_.setError(std::nullopt);
  });
  alert->open();
}

void ConfigurationView::presentInfo(const QString& rowKey) {
  PrinterRow* row = list_->row(rowKey);
  if (!row) return;
  PrinterInfoSelection selection = infoSelection(model_, row->target());
  if (popover_ && popover_->rowKey() == rowKey && popover_->isVisible()) return;
  if (popover_) popover_->close();
  popover_ = new PrinterInfoPopover(rowKey, std::move(selection), row);
  popover_->showAt(row);
}

void ConfigurationView::updatePopover() {
  if (!popover_) return;
  PrinterRow* row = list_->row(popover_->rowKey());
  if (!row) {
    popover_->close();
    return;
  }
  // Looked up again on every notice: a capability that arrives while it is
  // open replaces the loading line.
  popover_->setSelection(infoSelection(model_, row->target()));
}

}  // namespace kv::ui
