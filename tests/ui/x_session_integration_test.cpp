// The X-session fixture: each session has a display of its own that only its
// cookie opens, a private bus, and the tray hosts it was asked for, which a Qt
// client in the session sees; all of it goes with the session.
#include <gtest/gtest.h>

#include <QApplication>
#include <QSystemTrayIcon>
#include <memory>

#include "fixtures/XSession.h"

namespace kv::test {
namespace {

bool xdpyinfoWorks(const std::vector<std::string>& env) {
  return runTool({"/usr/bin/xdpyinfo"}, env).exitCode == 0;
}

TEST(XSession, DisplaysArePrivateAndGoWithTheSession) {
  std::string display;
  std::vector<std::string> env;
  {
    XSession first;
    XSession second;
    EXPECT_NE(first.display(), second.display());
    env = first.environment();
    env.push_back("PATH=/usr/bin:/bin");
    EXPECT_TRUE(xdpyinfoWorks(env));
    // Without the cookie the display refuses.
    std::vector<std::string> noCookie = {"DISPLAY=" + first.display(), "XAUTHORITY=/dev/null"};
    EXPECT_FALSE(xdpyinfoWorks(noCookie));
    display = first.display();
  }
  EXPECT_FALSE(xdpyinfoWorks(env)) << display << " still answers";
}

TEST(XSession, QtClientSeesTheXEmbedTray) {
  XSession session({.xembedTray = true});
  ScopedEnvironment scope;
  session.enter(scope);
  int argc = 1;
  char name[] = "x-session-test";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  EXPECT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
  EXPECT_TRUE(
      waitUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, std::chrono::seconds(10)));
}

}  // namespace
}  // namespace kv::test
