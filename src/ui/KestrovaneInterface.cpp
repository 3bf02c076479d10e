/*
 * Owns the tray icon, its menu and three windows, and finds out at start whether a tray is there
 * to reach them from. Each window is created when first opened and held in a QPointer, which turns
 * null if the window is deleted, so the next opening creates a new one. checkTray repeats until a
 * tray is available or the wait is over, then emits trayDecided.
 */
#include "ui/KestrovaneInterface.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>

#include "app/ApplicationModel.h"
#include "app/ConfigurationOpener.h"
#include "ui/ConfigurationView.h"
#include "ui/ConfigurationWindow.h"
#include "ui/HistoryWindow.h"
#include "ui/MenuContent.h"
#include "ui/SettingsWindow.h"
#include "ui/TrayIcon.h"

namespace kv::ui {

// menu_ is declared before tray_, so it exists when the tray icon takes its menu and is destroyed
// after it. The callbacks from actions() capture this but must not run before construction ends.
KestrovaneInterface::KestrovaneInterface(std::shared_ptr<ApplicationModel> model, Options options)
    : model_(std::move(model)),
      options_(options),
      menu_(std::make_unique<MenuContent>(*model_, actions(), options.updater)),
      tray_(std::make_unique<TrayIcon>(menu_->menu())),
      trayPoll_(new QTimer(this)),
      started_(std::chrono::steady_clock::now()) {
  // Installed now, not when a tray icon appears: without a tray a closed
  // window could otherwise never come back.
  ConfigurationOpener::open() = [this] { openConfiguration(); };
  model_->setActivationHook([this] { activateApplication(); });

  if (options_.firstLaunch) openConfiguration();
  // Shown at once: the icon appears whenever a tray is there to hold it.
  tray_->show();
  trayPoll_->setInterval(100);
  connect(trayPoll_, &QTimer::timeout, this, &KestrovaneInterface::checkTray);
  checkTray();
}

// Both hooks capture this, and the shared model may live on, so they are cleared first. The
// windows are deleted here while the model and menu they use still exist; a null pointer is
// harmless to delete.
KestrovaneInterface::~KestrovaneInterface() {
  ConfigurationOpener::open() = nullptr;
  model_->setActivationHook(nullptr);
  for (QWidget* window : {static_cast<QWidget*>(configuration_), static_cast<QWidget*>(history_),
                          static_cast<QWidget*>(settings_)}) {
    delete window;
  }
}

SceneActions KestrovaneInterface::actions() {
  return {
      [this] { openConfiguration(); },
      [this] { openHistory(); },
      [this] { openSettings(); },
      [this] { quit(); },
  };
}

void KestrovaneInterface::checkTray() {
  if (QSystemTrayIcon::isSystemTrayAvailable()) {
    trayPoll_->stop();
    Q_EMIT trayDecided(true);
    return;
  }
  // With a wait of 3000 ms and a poll every 100 ms, the first check at or after 3000 ms gives up.
  // A wait of zero gives up on the first check, within the constructor.
  if (std::chrono::steady_clock::now() - started_ < options_.trayWait) {
    if (!trayPoll_->isActive()) trayPoll_->start();
    return;
  }
  trayPoll_->stop();
  // Must be set before the window opens, because showConfiguration reads it to attach the menu.
  withoutTray_ = true;
  // Without a tray the window is the only way in: open it whatever
  // "hasOpenedConfiguration" says, with the menu in its bottom bar.
  openConfiguration();
  Q_EMIT trayDecided(false);
}

ConfigurationWindow* KestrovaneInterface::showConfiguration() {
  if (!configuration_) {
    configuration_ = new ConfigurationWindow(*model_, actions());
    // Adding the actions to the window makes their shortcuts work there while the menu is closed.
    configuration_->addAction(menu_->openSettingsAction());
    configuration_->addAction(menu_->quitAction());
  }
  // Outside the creation block, since a first launch may have created the window before the wait
  // ended.
  if (withoutTray_) configuration_->view()->setTrayMenu(menu_->menu());
  return configuration_;
}

void KestrovaneInterface::openConfiguration() {
  present(showConfiguration(), true);
}

void KestrovaneInterface::openHistory() {
  if (!history_) {
    history_ = new HistoryWindow(*model_);
    history_->addAction(menu_->openSettingsAction());
    history_->addAction(menu_->quitAction());
  }
  present(history_, true);
}

void KestrovaneInterface::openSettings() {
  if (!settings_) {
    settings_ = new SettingsWindow(*model_, {.updater = options_.updater});
    settings_->addAction(menu_->openSettingsAction());
    settings_->addAction(menu_->quitAction());
  }
  present(settings_, true);
}

void KestrovaneInterface::quit() {
  QCoreApplication::exit(0);
}

void KestrovaneInterface::present(QWidget* window, bool activate) {
  // show() alone would leave a minimized window minimized.
  if (window->isMinimized()) window->showNormal();
  window->show();
  window->raise();
  if (activate) window->activateWindow();
}

// Without an active window, the first visible one in the order configuration, history, settings
// comes forward; with none open, nothing happens.
void KestrovaneInterface::activateApplication() {
  QWidget* front = QApplication::activeWindow();
  if (!front) {
    for (QWidget* window : {static_cast<QWidget*>(configuration_), static_cast<QWidget*>(history_),
                            static_cast<QWidget*>(settings_)}) {
      if (window && window->isVisible()) {
        front = window;
        break;
      }
    }
  }
  if (front) present(front, true);
}

}  // namespace kv::ui
