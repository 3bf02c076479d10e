/*
 * Gives the tray icon one menu by two routes: as its context menu and through the activated
 * signal. The icon does not own the menu, which has to outlive it.
 */
#include "ui/TrayIcon.h"

#include <QCursor>
#include <QMenu>

#include "ui/Icons.h"
#include "ui/UiText.h"

namespace kv::ui {

TrayIcon::TrayIcon(QMenu* menu, QObject* parent) : QSystemTrayIcon(parent), menu_(menu) {
  setIcon(applicationIcon());
  setToolTip(qtext(text::menu::tooltip));
  setContextMenu(menu);
  connect(this, &QSystemTrayIcon::activated, this, [this](ActivationReason reason) {
    // Trigger is the plain click; a menu that is already open is left where it is.
    if (reason == Trigger && !menu_->isVisible()) menu_->popup(QCursor::pos());
  });
}

}  // namespace kv::ui
