// The interface in an X session with an XEmbed tray (trayer): the icon sits in
// the tray and no window opens when the configuration was opened before; a
// left click on the icon opens the menu. Screenshots: the tray icon, the menu.
#include "ShellProcess.h"
#include "XSessionApp.h"

namespace kv::test {

const XSession::Options sessionOptions{.xembedTray = true};

namespace {

using namespace std::chrono_literals;

// The tray panel's geometry (trayer's window "panel").
QRect panelGeometry(const XSession& session) {
  std::vector<std::string> ids = visibleWindows(session, "panel");
  return ids.empty() ? QRect() : windowGeometry(session, ids.front());
}

TEST(TrayXEmbed, IconInTheTrayNoWindowAndAClickOpensTheMenu) {
  XSession& session = XSessionEnvironment::session();
  QRect emptyPanel = panelGeometry(session);
  ASSERT_TRUE(emptyPanel.isValid());
  ShellProcess shell(session, {.hasOpenedConfiguration = true, .trayWait = 1.0});

  // The panel grows by the icon once it is embedded.
  QRect panel;
  ASSERT_TRUE(waitUntil(
      [&] {
        panel = panelGeometry(session);
        return panel.width() > emptyPanel.width();
      },
      20s))
      << shell.log();
  // Past the wait for a tray: still no window.
  waitUntil([] { return false; }, 1500ms);
  EXPECT_TRUE(shell.process().running()) << shell.log();
  EXPECT_TRUE(visibleWindows(session, "Kestrovane").empty());
  QRect corner(panel.right() - 300, 0, 301, 60);
  screenshot("tray-icon.png", corner);

  // A left click on the icon opens the menu: one more visible window of the
  // program. The click goes to the middle of the program's own window inside
  // the panel (the icon), not to a pixel guessed from the panel's edge.
  QRect icon;
  ASSERT_TRUE(waitUntil(
      [&] {
        panel = panelGeometry(session);
        for (const std::string& id : windowsOf(session, shell.process().pid())) {
          QRect place = windowGeometry(session, id);
          if (place.isValid() && panel.contains(place)) icon = place;
        }
        return icon.isValid();
      },
      10s))
      << shell.log();
  std::size_t windows = windowsOf(session, shell.process().pid()).size();
  session.click(icon.center().x(), icon.center().y());
  EXPECT_TRUE(waitUntil(
      [&] { return windowsOf(session, shell.process().pid()).size() == windows + 1; }, 10s))
      << shell.log();
  waitUntil([] { return false; }, 300ms);
  QRect menuArea(panel.right() - 320, 0, 321, 260);
  screenshot("tray-menu.png", menuArea);
}

TEST(TrayXEmbed, SecondStartHandsOverAndTheFirstShowsItsWindow) {
  expectSecondStartHandsOver(XSessionEnvironment::session());
}

}  // namespace
}  // namespace kv::test
