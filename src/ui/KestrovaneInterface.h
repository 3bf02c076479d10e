// The application's scenes: the tray icon with its menu, and the single
// windows "configuration", "history" and the settings window. Opening a
// window that is open brings it to the front; closing one never quits.
//
// At start it installs ConfigurationOpener::open (a second start hands over
// to this instance, which opens the configuration window through it; it must
// work without a tray too). The configuration window opens at launch on a
// first launch, and also whenever no tray has appeared trayWait after start:
// then its bottom bar carries "Menü" with the tray menu.
//
//   KestrovaneInterface scenes(model, {.firstLaunch = true});
//   return app.exec();
#pragma once

#include <QObject>
#include <QPointer>
#include <chrono>
#include <memory>

#include "ui/ConfigurationWindow.h"
#include "ui/HistoryWindow.h"
#include "ui/SceneActions.h"
#include "ui/SettingsWindow.h"

class QTimer;

namespace kv {
class ApplicationModel;
class DirectUpdater;
}  // namespace kv

namespace kv::ui {

class MenuContent;
class TrayIcon;

class KestrovaneInterface : public QObject {
  Q_OBJECT
 public:
  struct Options {
    // "hasOpenedConfiguration" was false at start.
    bool firstLaunch = false;
    // How long to wait for a tray before opening the window with "Menü"
    // (panels may start after the program).
    std::chrono::milliseconds trayWait{3000};
    // The update entry's state and action; none: the entry stays disabled.
    DirectUpdater* updater = nullptr;
  };

  KestrovaneInterface(std::shared_ptr<ApplicationModel> model, Options options);
  ~KestrovaneInterface() override;

  // The scene actions (each opening also activates the application).
  void openConfiguration();
  void openHistory();
  void openSettings();
  void quit();
  SceneActions actions();

  MenuContent& menu() const { return *menu_; }
  TrayIcon& tray() const { return *tray_; }
  // The windows while they exist.
  ConfigurationWindow* configurationWindow() const { return configuration_; }
  HistoryWindow* historyWindow() const { return history_; }
  SettingsWindow* settingsWindow() const { return settings_; }
  // True once the wait for a tray ended without one.
  bool withoutTray() const { return withoutTray_; }

 Q_SIGNALS:
  // The wait for a tray has ended (available or not).
  void trayDecided(bool available);

 private:
  ConfigurationWindow* showConfiguration();
  void checkTray();
  void present(QWidget* window, bool activate);
  void activateApplication();

  std::shared_ptr<ApplicationModel> model_;
  Options options_;
  std::unique_ptr<MenuContent> menu_;
  std::unique_ptr<TrayIcon> tray_;
  QPointer<ConfigurationWindow> configuration_;
  QPointer<HistoryWindow> history_;
  QPointer<SettingsWindow> settings_;
  QTimer* trayPoll_;
  std::chrono::steady_clock::time_point started_;
  bool withoutTray_ = false;
};

}  // namespace kv::ui
