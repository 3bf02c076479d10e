/*
 * Builds the tray menu once and keeps two entries current: the status line from the model and the
 * update entry from the updater. The scene entries just call the callbacks passed in, so the menu
 * knows nothing of the windows behind them. refreshStatus computes the status afresh on each call,
 * so it may run at any time and in any order.
 */
#include "ui/MenuContent.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>

#include "app/ApplicationModel.h"
#include "app/DirectUpdater.h"
#include "ui/UiText.h"

namespace kv::ui {

MenuContent::MenuContent(ApplicationModel& model, SceneActions actions, DirectUpdater* updater,
                         QObject* parent)
    : QObject(parent), model_(model), menu_(std::make_unique<QMenu>()) {
  status_ = menu_->addAction(QString());
  status_->setEnabled(false);
  menu_->addSeparator();
  openConfiguration_ = menu_->addAction(qtext(text::menu::openConfiguration));
  openHistory_ = menu_->addAction(qtext(text::menu::openHistory));
  checkForUpdates_ = menu_->addAction(qtext(text::menu::checkForUpdates));
  checkForUpdates_->setEnabled(false);
  openSettings_ = menu_->addAction(qtext(text::menu::openSettings));
  openSettings_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
  menu_->addSeparator();
  quit_ = menu_->addAction(qtext(text::menu::quit));
  quit_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
  quit_->setMenuRole(QAction::QuitRole);

  // Each lambda copies its callback, so the actions parameter need not outlive the constructor.
  connect(openConfiguration_, &QAction::triggered, this, [f = actions.openConfiguration] { f(); });
  connect(openHistory_, &QAction::triggered, this, [f = actions.openHistory] { f(); });
  connect(openSettings_, &QAction::triggered, this, [f = actions.openSettings] { f(); });
  connect(quit_, &QAction::triggered, this, [f = actions.quit] { f(); });

  if (updater) {
    // Debian's package manager updates the program: the updater cannot check
    // and the entry stays disabled, but it follows the updater all the same.
    checkForUpdates_->setEnabled(updater->canCheckForUpdates());
    updaterChanges_ = updater->canCheckForUpdatesChanged.connect(
        [this, updater] { checkForUpdates_->setEnabled(updater->canCheckForUpdates()); });
    connect(checkForUpdates_, &QAction::triggered, this, [updater] { updater->checkForUpdates(); });
  }

  // The status reads the clock: also evaluate it whenever the menu opens.
  connect(menu_.get(), &QMenu::aboutToShow, this, &MenuContent::refreshStatus);
  // The changed field is ignored: whichever it is, the status is read again.
  modelChanges_ = model_.changed.connect([this](ApplicationModel::Field) { refreshStatus(); });
  refreshStatus();
}

// Defined here because the header only forward-declares QMenu, which unique_ptr must see complete
// to delete. The subscriptions are declared after menu_ and so are destroyed before it.
MenuContent::~MenuContent() = default;

void MenuContent::refreshStatus() {
  QString text =
      qtext(model_.connectionReady() ? text::menu::statusReady : text::menu::statusChecking);
  // A notice that leaves the status as it was does not touch the action.
  if (status_->text() != text) status_->setText(text);
}

}  // namespace kv::ui
