// The content of the configuration window: the header (role picker and the
// tab's add button), the printers of the tab, and the bottom bar with
// "Verlauf" and "Einstellungen" (and "Menü" with the tray menu when the
// desktop has no tray, so status, settings and "Beenden" stay reachable).
#pragma once

#include <QWidget>

#include "ui/SceneActions.h"

class QHBoxLayout;
class QMenu;
class QToolButton;

namespace kv {
class ApplicationModel;
}

namespace kv::ui {

class ConfigurationView : public QWidget {
  Q_OBJECT
 public:
  ConfigurationView(ApplicationModel& model, SceneActions scenes, QWidget* parent = nullptr);

  QToolButton* historyButton() const { return history_; }
  QToolButton* settingsButton() const { return settings_; }
  // The "Menü" button; nullptr until a menu was given.
  QToolButton* menuButton() const { return menuButton_; }
  // Adds the "Menü" button carrying menu (once).
  void setTrayMenu(QMenu* menu);

 private:
  ApplicationModel& model_;
  SceneActions scenes_;
  QHBoxLayout* bottomBar_;
  QToolButton* history_;
  QToolButton* settings_;
  QToolButton* menuButton_ = nullptr;
};

}  // namespace kv::ui
