// The interface's shell on the offscreen platform (no tray there): the menu's
// entries and status line, single windows, the reopen hook, the launch
// presentation with and without a tray, and the window shortcuts.
#include <QAction>
#include <QMenu>
#include <QPointer>
#include <QToolButton>

#include "InterfaceHarness.h"
#include "QtTestApp.h"
#include "app/ConfigurationOpener.h"
#include "app/DirectUpdater.h"
#include "app/ModelTestAccess.h"
#include "app/SoftwareUpdater.h"
#include "fixtures/RelayProcess.h"
#include "ui/ConfigurationView.h"
#include "ui/ConfigurationWindow.h"
#include "ui/HistoryWindow.h"
#include "ui/MenuContent.h"
#include "ui/SettingsWindow.h"
#include "ui/TrayIcon.h"

namespace kv::ui {
namespace {

using namespace std::chrono_literals;
using test::InterfaceHarness;

// Long enough that the offscreen platform's missing tray is not decided while
// a test looks at the launch.
const KestrovaneInterface::Options keepWaiting{.firstLaunch = false, .trayWait = 1h};

TEST(Shell, MenuHasTheEightEntriesInOrder) {
  InterfaceHarness harness;
  auto& scenes = harness.makeScenes(keepWaiting);
  QList<QAction*> actions = scenes.menu().menu()->actions();
  // The count includes the two separators. It is an ASSERT because the loop below indexes actions
  // up to 7.
  ASSERT_EQ(actions.size(), 8);
  struct Entry {
    const char* text;  // nullptr: separator
    bool enabled;
    QKeySequence shortcut;
  };
  const Entry expected[] = {
      {"Kestrovane · Verbindung prüfen", false, {}},
      {nullptr, true, {}},
      {"Kestrovane öffnen …", true, {}},
      {"Verlauf …", true, {}},
      {"Nach Updates suchen …", false, {}},
      {"Einstellungen …", true, QKeySequence(QStringLiteral("Ctrl+,"))},
      {nullptr, true, {}},
      {"Beenden", true, QKeySequence(QStringLiteral("Ctrl+Q"))},
  };
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    // Separators are compared by kind only; the enabled and shortcut values in their rows are
    // never read.
    if (!expected[i].text) {
      EXPECT_TRUE(actions[i]->isSeparator());
      continue;
    }
    // The literals hold non-ASCII characters such as the middle dot and the ellipsis, so they are
    // decoded as UTF-8 before comparing.
    EXPECT_EQ(actions[i]->text(), QString::fromUtf8(expected[i].text));
    EXPECT_EQ(actions[i]->isEnabled(), expected[i].enabled);
    EXPECT_EQ(actions[i]->shortcut(), expected[i].shortcut);
  }
  EXPECT_EQ(scenes.tray().toolTip(), QStringLiteral("Kestrovane"));
  EXPECT_FALSE(scenes.tray().icon().isNull());
  EXPECT_EQ(scenes.tray().contextMenu(), scenes.menu().menu());
}

// An updater whose can-check state the test sets.
class SwitchableUpdater : public SoftwareUpdater {
 public:
  void startUpdater() override {}
  void checkForUpdates() override { ++checks; }
  bool automaticallyChecksForUpdates() const override { return false; }
  void setAutomaticallyChecksForUpdates(bool) override {}
  // The observer is told false as soon as it is registered, so the menu entry starts disabled
  // until the test says otherwise.
  void observeCanCheck(std::function<void(bool)> observer) override {
    observer_ = std::move(observer);
    observer_(false);
  }
  // Works only after observeCanCheck has stored an observer; calling an empty std::function
  // throws.
  void canCheck(bool value) { observer_(value); }
  int checks = 0;

 private:
  std::function<void(bool)> observer_;
};

// Runs the menu entry against two updaters in turn: a package-managed one, for which it must stay
// disabled, and a switchable one, whose state it must follow in both directions and whose check it
// must start.
TEST(Shell, UpdateEntryFollowsTheUpdater) {
  InterfaceHarness harness;
  {
    DirectUpdater packaged(std::make_unique<PackageManagedUpdater>(*harness.settings),
                           harness.executor.executor());
    auto& scenes = harness.makeScenes({.trayWait = 1h, .updater = &packaged});
    // The condition never becomes true, so this just runs the event loop for 50 ms. An entry that
    // were enabled late would show up in the check below; the result is ignored on purpose.
    InterfaceHarness::runUntil([] { return false; }, 50ms);
    EXPECT_FALSE(scenes.menu().checkForUpdatesAction()->isEnabled())
        << "the package manager updates the program";
    // The interface was given a pointer to packaged, which dies at the end of this block, so the
    // interface has to go first.
    harness.scenes.reset();
  }
  auto owned = std::make_unique<SwitchableUpdater>();
  // Ownership moves into the DirectUpdater two lines down; this plain pointer keeps the fake
  // reachable and is valid as long as that updater lives.
  SwitchableUpdater* switchable = owned.get();
  DirectUpdater updater(std::move(owned), harness.executor.executor());
  auto& scenes = harness.makeScenes({.trayWait = 1h, .updater = &updater});
  QAction* entry = scenes.menu().checkForUpdatesAction();
  EXPECT_FALSE(entry->isEnabled());
  switchable->canCheck(true);
  // The new state is waited for rather than read at once, because it may need a turn of the event
  // loop to reach the action.
  ASSERT_TRUE(InterfaceHarness::runUntil([&] { return entry->isEnabled(); }));
  entry->trigger();
  EXPECT_EQ(switchable->checks, 1);
  switchable->canCheck(false);
  ASSERT_TRUE(InterfaceHarness::runUntil([&] { return !entry->isEnabled(); }));
}

QString statusText(KestrovaneInterface& scenes) {
  return scenes.menu().statusAction()->text();
}

// Takes the status line through its causes in order: no health check yet, a relay that answers, a
// peer connection that grows stale by time alone, that connection removed, and the relay stopped.
// Each step starts from the state the one before left behind.
TEST(Shell, StatusLineFollowsARealRelayAndTheClock) {
  test::RelayProcess relay;
  // Time moves only through advance, so the test can stand exactly at the staleness limit without
  // sleeping.
  ManualClock clock(1'800'000'000.0);
  InterfaceHarness harness({{"print1", relay.baseUrl()}}, clock.clock());
  auto& scenes = harness.makeScenes(keepWaiting);
  const QString checking = QStringLiteral("Kestrovane · Verbindung prüfen");
  const QString ready = QStringLiteral("Kestrovane · Verbunden");

  EXPECT_EQ(statusText(scenes), checking) << "before the first health check";
  harness.await(harness.model->checkRelays());
  EXPECT_EQ(statusText(scenes), ready) << "a model notice re-evaluates it";

  // A connection the host last published 44.9 s ago keeps it; at 45 s the
  // clock alone flips it, seen when the menu is about to show.
  PrinterConnection connection;
  connection.id = "4b1f3d0e-52c6-4c55-9a53-8f1e0b8f2a11";
  connection.name = "Büro";
  connection.role = StationRole::peer;
  ApplicationModelTestAccess access(*harness.model);
  access.connections({connection});
  // The host is last seen at 1799999955.1 and the clock reads 1800000000.0, an age of 44.9 s. The
  // advance by 0.1 below brings the age to 45.
  access.lastSeen({{connection.id, clock.now() - 44.9}});
  // Emitting the signal by hand stands for the user opening the menu; the text is worked out again
  // at that moment.
  Q_EMIT scenes.menu().menu()->aboutToShow();
  EXPECT_EQ(statusText(scenes), ready);
  clock.advance(0.1);
  EXPECT_EQ(statusText(scenes), ready) << "nothing re-evaluated yet";
  Q_EMIT scenes.menu().menu()->aboutToShow();
  EXPECT_EQ(statusText(scenes), checking);
  // The clock is not turned back: with the stale connection gone, nothing but the relay's health
  // counts, and the line is ready again.
  access.connections({});
  Q_EMIT scenes.menu().menu()->aboutToShow();
  EXPECT_EQ(statusText(scenes), ready);

  // The relay has to stop before the next check, since only a finished check lets the model notice
  // it.
  relay.stop();
  harness.await(harness.model->checkRelays());
  EXPECT_EQ(statusText(scenes), checking) << "back when the relay stops";
}

TEST(Shell, WindowsAreSingleAndComeBackAfterClosing) {
  InterfaceHarness harness;
  auto& scenes = harness.makeScenes(keepWaiting);
  EXPECT_FALSE(scenes.historyWindow());
  scenes.menu().openHistoryAction()->trigger();
  // A QPointer turns null when the window is deleted, which is how the wait after close below
  // knows that the window is really gone and not just hidden.
  QPointer<HistoryWindow> first = scenes.historyWindow();
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->isVisible());
  EXPECT_EQ(first->windowTitle(), QStringLiteral("Verlauf"));
  EXPECT_EQ(first->size(), QSize(520, 320));
  scenes.menu().openHistoryAction()->trigger();
  EXPECT_EQ(scenes.historyWindow(), first.data()) << "no second window";
  // The accessor could name one window while another exists, so the application's top-level
  // widgets are counted as well.
  int histories = 0;
  for (QWidget* widget : QApplication::topLevelWidgets())
    histories += qobject_cast<HistoryWindow*>(widget) != nullptr;
  EXPECT_EQ(histories, 1);

  first->close();
  ASSERT_TRUE(InterfaceHarness::runUntil([&] { return !first; }));
  scenes.menu().openHistoryAction()->trigger();
  ASSERT_TRUE(scenes.historyWindow());
  EXPECT_TRUE(scenes.historyWindow()->isVisible());

  scenes.menu().openSettingsAction()->trigger();
  ASSERT_TRUE(scenes.settingsWindow());
  EXPECT_EQ(scenes.settingsWindow()->windowTitle(), QStringLiteral("Einstellungen"));
  scenes.menu().openConfigurationAction()->trigger();
  ASSERT_TRUE(scenes.configurationWindow());
  EXPECT_EQ(scenes.configurationWindow()->windowTitle(), QStringLiteral("Kestrovane"));
  EXPECT_EQ(scenes.configurationWindow()->size(), QSize(460, 210));
}

TEST(Shell, ReopenHookIsInstalledAtStartWithoutATray) {
  InterfaceHarness harness;
  {
    auto& scenes = harness.makeScenes(keepWaiting);
    // open returns the stored hook, which is tested here for being set; the second pair of
    // parentheses further down calls it.
    ASSERT_TRUE(ConfigurationOpener::open());
    EXPECT_FALSE(scenes.configurationWindow());
    ConfigurationOpener::open()();
    ASSERT_TRUE(scenes.configurationWindow());
    EXPECT_TRUE(scenes.configurationWindow()->isVisible());
    // Closed, it comes back through the hook.
    QPointer<ConfigurationWindow> window = scenes.configurationWindow();
    window->close();
    ASSERT_TRUE(InterfaceHarness::runUntil([&] { return !window; }));
    ConfigurationOpener::open()();
    ASSERT_TRUE(scenes.configurationWindow());
    EXPECT_TRUE(scenes.configurationWindow()->isVisible());
  }
  // Destroying the interface must clear the hook, or a later call would reach into a deleted
  // object.
  harness.scenes.reset();
  EXPECT_FALSE(ConfigurationOpener::open()) << "the hook goes with the interface";
}

TEST(Shell, WithoutATrayTheWindowOpensWithTheMenuButton) {
  InterfaceHarness harness;
  // The configuration counts as opened before and firstLaunch is false, so the window that appears
  // later comes from the tray wait running out.
  harness.settings->setBool(hasOpenedConfigurationKey, true);
  auto& scenes = harness.makeScenes({.firstLaunch = false, .trayWait = 300ms});
  EXPECT_FALSE(scenes.configurationWindow()) << "not before the wait has ended";
  // The wait for a tray is 300 ms; the 10 s limit only leaves room for a slow machine and is not
  // normally used up.
  ASSERT_TRUE(InterfaceHarness::runUntil([&] { return scenes.withoutTray(); }, 10s));
  ConfigurationWindow* window = scenes.configurationWindow();
  ASSERT_TRUE(window);
  EXPECT_TRUE(window->isVisible());
  QToolButton* menu = window->view()->menuButton();
  ASSERT_TRUE(menu);
  // The button carries the very menu object the tray icon would show, not a copy, so both offer
  // the same entries and the same status line.
  EXPECT_EQ(menu->menu(), scenes.menu().menu());
  EXPECT_EQ(menu->toolTip(), QStringLiteral("Menü"));
  EXPECT_EQ(menu->accessibleName(), QStringLiteral("Menü"));
  EXPECT_FALSE(menu->icon().isNull());

  // A window made later carries it too.
  QPointer<ConfigurationWindow> closing = window;
  // After this close, window dangles once the deletion has run; the checks below fetch the new
  // window from scenes instead.
  closing->close();
  ASSERT_TRUE(InterfaceHarness::runUntil([&] { return !closing; }));
  scenes.openConfiguration();
  ASSERT_TRUE(scenes.configurationWindow());
  EXPECT_TRUE(scenes.configurationWindow()->view()->menuButton());
}

TEST(Shell, FirstLaunchShowsTheWindowAndRemembersIt) {
  InterfaceHarness harness;
  EXPECT_FALSE(harness.settings->boolean(hasOpenedConfigurationKey));
  // With an hour to wait for a tray, the window seen here can only come from the first launch.
  // That is also why it has no menu button yet.
  auto& scenes = harness.makeScenes({.firstLaunch = true, .trayWait = 1h});
  ASSERT_TRUE(scenes.configurationWindow());
  EXPECT_TRUE(scenes.configurationWindow()->isVisible());
  EXPECT_FALSE(scenes.configurationWindow()->view()->menuButton());
  EXPECT_EQ(harness.settings->boolean(hasOpenedConfigurationKey), true);
}

TEST(Shell, NotFirstLaunchShowsNoWindowWhileATrayMayCome) {
  InterfaceHarness harness;
  auto& scenes = harness.makeScenes(keepWaiting);
  // Lets the event loop run for 300 ms, so that a window opened with a delay would be caught as
  // well.
  InterfaceHarness::runUntil([] { return false; }, 300ms);
  EXPECT_FALSE(scenes.configurationWindow());
  // A launch that shows no window must not be remembered as one that did.
  EXPECT_FALSE(harness.settings->boolean(hasOpenedConfigurationKey));
}

TEST(Shell, BottomBarAndShortcutsOpenTheOtherWindows) {
  InterfaceHarness harness;
  auto& scenes = harness.makeScenes(keepWaiting);
  scenes.openConfiguration();
  ConfigurationWindow* window = scenes.configurationWindow();
  // The simulated mouse click below needs a window that is on screen and laid out.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  QToolButton* history = window->view()->historyButton();
  EXPECT_EQ(history->toolTip(), QStringLiteral("Verlauf"));
  EXPECT_EQ(history->accessibleName(), QStringLiteral("Verlauf"));
  EXPECT_EQ(window->view()->settingsButton()->accessibleName(), QStringLiteral("Einstellungen"));
  QTest::mouseClick(history, Qt::LeftButton);
  EXPECT_TRUE(scenes.historyWindow());

  // The history window just opened may have taken the focus. Shortcuts reach only the active
  // window, so this one is activated again and waited for before the key is sent.
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window));
  QTest::keyClick(window, Qt::Key_Comma, Qt::ControlModifier);
  ASSERT_TRUE(scenes.settingsWindow());
  EXPECT_TRUE(scenes.settingsWindow()->isVisible());
}

}  // namespace
}  // namespace kv::ui
