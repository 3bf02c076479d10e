// The staged desktop's panel: registers on the session bus as a
// StatusNotifierItem host (as a desktop panel does), finds the tray item of a
// process and chooses entries of its menu over com.canonical.dbusmenu, as a
// person would by clicking them. Needs a QCoreApplication (or QGuiApplication)
// and DBUS_SESSION_BUS_ADDRESS naming a bus with status-notifier-watcher.
//
//   TrayPanel panel;                        // throws when it cannot register
//   auto item = panel.item(pid);            // none until the program shows its icon
//   panel.choose(*item, "Verlauf …");       // false when no such entry
#pragma once

#include <sys/types.h>

#include <QString>
#include <optional>
#include <vector>

#include "ui/DbusMenuLayout.h"

namespace kv::stage {

class TrayPanel {
 public:
  struct Item {
    QString service;  // the item's bus name
    QString path;     // its object path
    QString menu;     // its menu's object path
  };
  using Entry = test::MenuEntry;

  TrayPanel();

  // The item a process has registered, once it has.
  std::optional<Item> item(pid_t pid) const;
  // The top level of the item's menu, as the panel would show it now.
  std::vector<Entry> entries(const Item& item) const;
  // Chooses the enabled entry with this label; false when there is none.
  bool choose(const Item& item, const QString& label) const;
};

}  // namespace kv::stage
