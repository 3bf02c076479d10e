// The interface in a session whose panel speaks StatusNotifierItem: this test
// registers as the host (as a panel does) with status-notifier-watcher, finds
// the program's item and reads its menu over com.canonical.dbusmenu: eight
// entries in order, the texts, the status line disabled, the key equivalents.
// "Verlauf …" clicked twice gives one window; "Beenden" ends the program with
// status 0.
#include <unistd.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QDateTime>

#include "DbusMenuLayout.h"
#include "ShellProcess.h"
#include "XSessionApp.h"

namespace kv::test {

// Plays the panel's part on the session bus against a real program process. The test first becomes
// a registered host, then starts the program, takes the item's service and path from the watcher,
// and asks the item for its menu path. Everything after that goes through this menu object: layout
// reads the entries, and click sends events using the ids found in that reading. The quit entry
// comes last because it ends the process the other steps talk to.
const XSession::Options sessionOptions{.notifierWatcher = true};

namespace {

using namespace std::chrono_literals;

TEST(TrayStatusNotifier, PanelReadsTheMenuAndItsEntriesWork) {
  XSession& session = XSessionEnvironment::session();
  QDBusConnection bus = QDBusConnection::sessionBus();
  ASSERT_TRUE(bus.isConnected());
  // The process id keeps the bus name unique to this host. The name must be owned before it is
  // announced to the watcher.
  QString host = QStringLiteral("org.kde.StatusNotifierHost-%1").arg(getpid());
  ASSERT_TRUE(bus.registerService(host));
  const QString watcher = QStringLiteral("org.kde.StatusNotifierWatcher");
  QDBusMessage registration =
      QDBusMessage::createMethodCall(watcher, QStringLiteral("/StatusNotifierWatcher"), watcher,
                                     QStringLiteral("RegisterStatusNotifierHost"));
  registration << host;
  ASSERT_EQ(bus.call(registration).type(), QDBusMessage::ReplyMessage);

  ShellProcess shell(session, {.hasOpenedConfiguration = true, .trayWait = 5.0});
  QStringList items;
  // The program registers its item at some point after starting, so the watcher's list is polled
  // for up to 20 s; the last value read stays in items.
  ASSERT_TRUE(waitUntil(
      [&] {
        items = busProperty(watcher, QStringLiteral("/StatusNotifierWatcher"), watcher,
                            QStringLiteral("RegisteredStatusNotifierItems"))
                    .toStringList();
        return !items.isEmpty();
      },
      20s))
      << shell.log();
  ASSERT_EQ(items.size(), 1);
  // An entry may be a service name followed by a path, or a service name alone. ":1.42/a/Item"
  // gives ":1.42" and "/a/Item"; a plain ":1.42" gets the default path "/StatusNotifierItem".
  QString service = items.front().section(QLatin1Char('/'), 0, 0);
  QString itemPath = items.front().contains(QLatin1Char('/'))
                         ? QLatin1Char('/') + items.front().section(QLatin1Char('/'), 1)
                         : QStringLiteral("/StatusNotifierItem");
  const QString itemInterface = QStringLiteral("org.kde.StatusNotifierItem");
  QString menuPath = busProperty(service, itemPath, itemInterface, QStringLiteral("Menu"))
                         .value<QDBusObjectPath>()
                         .path();
  ASSERT_FALSE(menuPath.isEmpty());

  const QString dbusmenu = QStringLiteral("com.canonical.dbusmenu");
  // Reads the menu as a panel does when opening it: AboutToShow for the root (id 0) lets the
  // program refresh its entries, then GetLayout asks for the root with unlimited depth (-1) and
  // all properties (empty list). The tree is the reply's second argument; a shorter reply gives an
  // empty list, which the size check then reports.
  auto layout = [&] {
    QDBusMessage about =
        QDBusMessage::createMethodCall(service, menuPath, dbusmenu, QStringLiteral("AboutToShow"));
    about << 0;
    bus.call(about);
    QDBusMessage get =
        QDBusMessage::createMethodCall(service, menuPath, dbusmenu, QStringLiteral("GetLayout"));
    get << 0 << -1 << QStringList();
    QDBusMessage reply = bus.call(get, QDBus::Block, 5000);
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    if (reply.arguments().size() < 2) return std::vector<MenuEntry>{};
    return menuTopLevel(reply.arguments().at(1).value<QDBusArgument>());
  };
  std::vector<MenuEntry> entries = layout();
  // Must stop the test on failure: the loop and the fixed indices 3, 5 and 7 below rely on eight
  // entries.
  ASSERT_EQ(entries.size(), 8u);
  struct Expected {
    const char* label;  // nullptr: separator
    bool enabled;
  };
  const Expected expected[] = {
      {"Kestrovane · Verbindung prüfen", false},
      {nullptr, true},
      {"Kestrovane öffnen …", true},
      {"Verlauf …", true},
      {"Nach Updates suchen …", false},
      {"Einstellungen …", true},
      {nullptr, true},
      {"Beenden", true},
  };
  for (std::size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(i);
    if (!expected[i].label) {
      EXPECT_TRUE(entries[i].separator());
      continue;
    }
    // Qt marks mnemonics with "_"; our texts have none.
    EXPECT_EQ(entries[i].label(), QString::fromUtf8(expected[i].label));
    EXPECT_EQ(entries[i].enabled(), expected[i].enabled);
  }

  // The key equivalents travel as key names, not as text: the panel names
  // them in its own language ("Strg" on a German desktop).
  using Keys = std::vector<QStringList>;
  // The outer list holds key combinations, the inner one the keys of a combination, so Ctrl+, is
  // one combination of two names.
  EXPECT_EQ(entries[5].shortcut(), (Keys{{QStringLiteral("Control"), QStringLiteral(",")}}));
  EXPECT_EQ(entries[7].shortcut(), (Keys{{QStringLiteral("Control"), QStringLiteral("Q")}}));
  EXPECT_TRUE(entries[3].shortcut().empty());

  auto click = [&](int id) {
    QDBusMessage event =
        QDBusMessage::createMethodCall(service, menuPath, dbusmenu, QStringLiteral("Event"));
    // The event's arguments go in order: entry id, event type, a data value wrapped as a variant,
    // and a timestamp in seconds as an unsigned number.
    event << id << QStringLiteral("clicked") << QVariant::fromValue(QDBusVariant(0))
          << static_cast<uint>(QDateTime::currentSecsSinceEpoch());
    EXPECT_EQ(bus.call(event).type(), QDBusMessage::ReplyMessage);
  };
  click(entries[3].id);
  ASSERT_TRUE(waitUntil([&] { return !visibleWindows(session, "Verlauf").empty(); }, 10s));
  click(entries[3].id);
  // Nothing signals that no second window is coming, so half a second passes before the windows
  // are counted.
  waitUntil([] { return false; }, 500ms);
  EXPECT_EQ(visibleWindows(session, "Verlauf").size(), 1u) << "one history window";

  click(entries[7].id);
  EXPECT_TRUE(shell.exitsWith(0, 10s)) << shell.log();
}

}  // namespace
}  // namespace kv::test
