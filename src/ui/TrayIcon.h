// The tray icon: "MenuBarIcon" with the tooltip "Kestrovane", carrying the
// tray menu. A left click opens the menu too (panels show the context menu
// only on the right button).
#pragma once

#include <QSystemTrayIcon>

class QMenu;

namespace kv::ui {

class TrayIcon : public QSystemTrayIcon {
  Q_OBJECT
 public:
  explicit TrayIcon(QMenu* menu, QObject* parent = nullptr);

 private:
  QMenu* menu_;
};

}  // namespace kv::ui
