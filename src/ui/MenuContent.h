// The tray menu: a status line, the ways into the configuration, history and
// settings windows, the update check and "Beenden", exactly in this order:
//
//   Kestrovane · Verbunden          (status; cannot be chosen)
//   ─────
//   Kestrovane öffnen …
//   Verlauf …
//   Nach Updates suchen …           (while the updater can check: never here)
//   Einstellungen …       Ctrl+,
//   ─────
//   Beenden               Ctrl+Q
//
// The status line reads the model (and the clock) on every model notice and
// each time the menu is about to show. The same menu serves the tray icon and,
// without a tray, the configuration window's "Menü" button.
#pragma once

#include <QObject>
#include <QPointer>
#include <memory>

#include "app/Signal.h"
#include "ui/SceneActions.h"

class QAction;
class QMenu;

namespace kv {
class ApplicationModel;
class DirectUpdater;
}  // namespace kv

namespace kv::ui {

class MenuContent : public QObject {
  Q_OBJECT
 public:
  // updater: the update entry follows its can-check state and starts its
  // check; none: the entry stays disabled.
  MenuContent(ApplicationModel& model, SceneActions actions, DirectUpdater* updater = nullptr,
              QObject* parent = nullptr);
  ~MenuContent() override;

  QMenu* menu() const { return menu_.get(); }
  QAction* statusAction() const { return status_; }
  QAction* openConfigurationAction() const { return openConfiguration_; }
  QAction* openHistoryAction() const { return openHistory_; }
  QAction* checkForUpdatesAction() const { return checkForUpdates_; }
  QAction* openSettingsAction() const { return openSettings_; }
  QAction* quitAction() const { return quit_; }

  // Re-reads the model for the status line.
  void refreshStatus();

 private:
  ApplicationModel& model_;
  std::unique_ptr<QMenu> menu_;
  QAction* status_ = nullptr;
  QAction* openConfiguration_ = nullptr;
  QAction* openHistory_ = nullptr;
  QAction* checkForUpdates_ = nullptr;
  QAction* openSettings_ = nullptr;
  QAction* quit_ = nullptr;
  Subscription modelChanges_;
  Subscription updaterChanges_;
};

}  // namespace kv::ui
