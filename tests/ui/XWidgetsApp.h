// A widgets test program inside one X session of its own: the session starts
// first, then this process's QApplication (xcb, Fusion) connects to it, so
// windows and sheets are drawn by a real X server and can be photographed.
// Include it in a test file instead of QtTestApp.h.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <QWidget>
#include <memory>
#include <string>

#include "fixtures/TempFolder.h"
#include "fixtures/XSession.h"

namespace kv::test {

// Where a run of the program draws: in an X session of its own (the default),
// on the display its environment names (a second process of a test, started
// by the first inside its session), or nowhere (no QApplication). A program
// that needs more than the default sets xWidgetsDisplay during static
// initialisation.
enum class XWidgetsDisplay { ownSession, inherited, none };
inline XWidgetsDisplay (*xWidgetsDisplay)() = [] { return XWidgetsDisplay::ownSession; };

class XWidgetsEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    XWidgetsDisplay display = xWidgetsDisplay();
    if (display == XWidgetsDisplay::none) return;
    if (display == XWidgetsDisplay::ownSession) {
      session_ = std::make_unique<XSession>(XSession::Options{});
      scope_ = std::make_unique<ScopedEnvironment>();
      session_->enter(*scope_);
    }
    app_ = std::make_unique<QApplication>(argc_, argv_);
    QApplication::setStyle(QStringLiteral("Fusion"));
  }
  void TearDown() override {
    app_.reset();
    scope_.reset();
    session_.reset();
  }

 private:
  int argc_ = 1;
  char name_[16] = "kv-ui-x-widgets";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<XSession> session_;
  std::unique_ptr<ScopedEnvironment> scope_;
  std::unique_ptr<QApplication> app_;
};

inline ::testing::Environment* const xWidgetsEnvironment =
    ::testing::AddGlobalTestEnvironment(new XWidgetsEnvironment);

// The window and what it presents once the X server has drawn them, with a
// margin around, as far as the screen goes: the area to photograph.
inline QRect drawnArea(QWidget& window, QWidget* presented = nullptr) {
  QTest::qWait(300);
  QRect area = window.frameGeometry();
  if (presented) area = area.united(presented->frameGeometry());
  return area.adjusted(-8, -8, 8, 8).intersected(QGuiApplication::primaryScreen()->geometry());
}

// Saves that part of the screen as build/test-artifacts/ui/<name>.
inline void photograph(const std::string& name, const QRect& area) {
  QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_TRUE(screen);
  QPixmap shot = screen->grabWindow(0, area.x(), area.y(), area.width(), area.height());
  ASSERT_FALSE(shot.isNull());
  ASSERT_TRUE(shot.save(QString::fromStdString((XSession::artifacts() / name).string())));
}

}  // namespace kv::test
