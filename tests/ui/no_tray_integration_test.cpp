// The interface in an X session without any tray: once the wait for a tray
// is over the configuration window opens, even though it was opened before,
// and its bottom bar carries "Menü" with the tray menu.
#include "ShellProcess.h"
#include "XSessionApp.h"

namespace kv::test {

const XSession::Options sessionOptions{};

namespace {

using namespace std::chrono_literals;

TEST(NoTray, WindowWithMenuOpensAfterTheWaitEvenWhenOpenedBefore) {
  XSession& session = XSessionEnvironment::session();
  ShellProcess shell(session, {.hasOpenedConfiguration = true, .trayWait = 0.5});
  std::vector<std::string> windows;
  ASSERT_TRUE(waitUntil(
      [&] {
        windows = visibleWindows(session, "Kestrovane");
        return !windows.empty();
      },
      20s))
      << shell.log();
  EXPECT_EQ(windows.size(), 1u);
  waitUntil([] { return false; }, 500ms);
  screenshot("no-tray-window.png", QRect(0, 0, 640, 400));

  // "Menü" is the bottom bar's last button: a click opens the menu, whose
  // "Beenden" ends the program.
  QRect window = windowGeometry(session, windows.front());
  session.click(window.right() - 16 - 12, window.bottom() - 10 - 12);
  waitUntil([] { return false; }, 700ms);
  // Wide enough for the whole menu with its shortcuts beside the window.
  screenshot("no-tray-menu.png", QRect(0, 0, 800, 480));
  // Up from no selection picks the last entry, "Beenden".
  session.run({"/usr/bin/xdotool", "key", "Up", "Return"});
  EXPECT_TRUE(shell.exitsWith(0, 10s)) << shell.log();
}

TEST(NoTray, SecondStartHandsOverAndTheFirstShowsItsWindow) {
  expectSecondStartHandsOver(XSessionEnvironment::session());
}

}  // namespace
}  // namespace kv::test
