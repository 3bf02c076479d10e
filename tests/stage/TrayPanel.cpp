/*
 * Plays the host side of the tray protocol through blocking calls on the session bus. The
 * constructor claims a bus name and registers it with the watcher; item then finds a process's
 * entry in the watcher's list, and entries and choose work on the menu that entry points to. An
 * Item holds only addresses, so the menu is read anew on each call, and choose takes its entry ids
 * from a fresh layout. The constructor throws when registration fails, while a failed layout or
 * click call gives an empty list or false.
 */
#include "stage/TrayPanel.h"

#include <unistd.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDateTime>
#include <QStringList>
#include <stdexcept>

namespace kv::stage {

namespace {

const QString watcher = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString watcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString itemInterface = QStringLiteral("org.kde.StatusNotifierItem");
const QString dbusmenu = QStringLiteral("com.canonical.dbusmenu");
constexpr int callTimeout = 5000;  // ms

// Asks the bus daemon which process owns a bus name. An error, such as a name whose owner has
// gone, gives -1, which matches no real process id.
pid_t processOf(const QString& service) {
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
      QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetConnectionUnixProcessID"));
  call << service;
  QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, callTimeout);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return -1;
  return static_cast<pid_t>(reply.arguments().front().toUInt());
}

}  // namespace

TrayPanel::TrayPanel() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) throw std::runtime_error("no session bus for the tray host");
  // The process id keeps the names of hosts in different processes apart on one bus.
  QString host = QStringLiteral("org.kde.StatusNotifierHost-%1").arg(::getpid());
  if (!bus.registerService(host)) throw std::runtime_error("cannot own the tray host's name");
  QDBusMessage registration = QDBusMessage::createMethodCall(
      watcher, watcherPath, watcher, QStringLiteral("RegisterStatusNotifierHost"));
  registration << host;
  QDBusMessage reply = bus.call(registration, QDBus::Block, callTimeout);
  if (reply.type() != QDBusMessage::ReplyMessage)
    throw std::runtime_error("the tray watcher refused the host: " +
                             reply.errorMessage().toStdString());
}

std::optional<TrayPanel::Item> TrayPanel::item(pid_t pid) const {
  QStringList items = test::busProperty(watcher, watcherPath, watcher,
                                        QStringLiteral("RegisteredStatusNotifierItems"))
                          .toStringList();
  for (const QString& entry : items) {
    // "service/path", or a bus name alone for the default path.
    Item item;
    // For example, ":1.42/tray/item" gives the service ":1.42" and the path "/tray/item"; section
    // drops the first slash, so it is put back.
    item.service = entry.section(QLatin1Char('/'), 0, 0);
    item.path = entry.contains(QLatin1Char('/'))
                    ? QLatin1Char('/') + entry.section(QLatin1Char('/'), 1)
                    : QStringLiteral("/StatusNotifierItem");
    if (processOf(item.service) != pid) continue;
    item.menu = test::busProperty(item.service, item.path, itemInterface, QStringLiteral("Menu"))
                    .value<QDBusObjectPath>()
                    .path();
    // An item without a menu path is of no use to entries or choose, so the search goes on to the
    // next one.
    if (item.menu.isEmpty()) continue;
    return item;
  }
  return std::nullopt;
}

std::vector<TrayPanel::Entry> TrayPanel::entries(const Item& item) const {
  QDBusConnection bus = QDBusConnection::sessionBus();
  // A panel announces the menu before it reads it (the status line refreshes).
  QDBusMessage about = QDBusMessage::createMethodCall(item.service, item.menu, dbusmenu,
                                                      QStringLiteral("AboutToShow"));
  // Id 0 is the menu's root. The reply is not looked at: the layout is requested whatever it says.
  about << 0;
  bus.call(about, QDBus::Block, callTimeout);
  QDBusMessage get = QDBusMessage::createMethodCall(item.service, item.menu, dbusmenu,
                                                    QStringLiteral("GetLayout"));
  // Parent 0, depth -1 for all levels, and an empty name list for all properties.
  get << 0 << -1 << QStringList();
  QDBusMessage reply = bus.call(get, QDBus::Block, callTimeout);
  // The reply holds the layout's revision first and the layout itself second, hence argument 1.
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 2) return {};
  return test::menuTopLevel(reply.arguments().at(1).value<QDBusArgument>());
}

bool TrayPanel::choose(const Item& item, const QString& label) const {
  for (const Entry& entry : entries(item)) {
    // The label must match exactly; a disabled entry is passed over, so a later enabled one with
    // the same label can still be chosen.
    if (entry.label() != label || !entry.enabled()) continue;
    QDBusMessage event =
        QDBusMessage::createMethodCall(item.service, item.menu, dbusmenu, QStringLiteral("Event"));
    // The data argument has the D-Bus type variant, so the 0 is wrapped in QDBusVariant; a bare
    // int would change the call's signature.
    event << entry.id << QStringLiteral("clicked") << QVariant::fromValue(QDBusVariant(0))
          << static_cast<uint>(QDateTime::currentSecsSinceEpoch());
    return QDBusConnection::sessionBus().call(event, QDBus::Block, callTimeout).type() ==
           QDBusMessage::ReplyMessage;
  }
  return false;
}

}  // namespace kv::stage
