// The program's interface: makes the Qt application, attaches the main
// executor to its event loop, builds the scenes and runs until "Beenden".
// Called by the program entry after the model was made and its start queued
// on the executor (which waits until the event loop runs).
//
//   ui::QtMainExecutor main;
//   DirectUpdater::useMainExecutor(main.executor());
//   auto app = KestrovaneApp::init(main.executor(), options);
//   return ui::runInterface({.model = app.model(), .executor = main,
//                            .firstLaunch = app.firstLaunch(),
//                            .launchFinished = KestrovaneApp::applicationDidFinishLaunching});
#pragma once

#include <QString>
#include <functional>
#include <memory>

namespace kv {
class ApplicationModel;
}

namespace kv::ui {

class QtMainExecutor;

struct InterfaceStart {
  std::shared_ptr<ApplicationModel> model;
  QtMainExecutor& executor;
  // "hasOpenedConfiguration" was false or absent at start.
  bool firstLaunch = false;
  // Runs once on the main thread when the event loop has started.
  std::function<void()> launchFinished;
};

// What the program sets on its QApplication before any window is made: its
// names and icon, closing windows never quits, and Qt's own texts (context
// menus, shortcut names such as "Strg", standard buttons) in German. The
// interface is German whatever the user's locale says. qtTranslations is the
// folder of Qt's catalogues, Qt's own when empty. runInterface calls it; the
// interface tests call it to draw what the program draws.
void prepareApplication(const QString& qtTranslations = QString());

// Installs Qt's German catalogue from folder (Qt's own when empty), replacing
// one installed before. False when it cannot be read: Qt's texts then stay
// English, and nothing else changes.
bool loadQtGerman(const QString& folder = QString());

// The exit status: 0 after "Beenden". The wait for a tray is 3 s unless the
// environment variable KESTROVANE_TRAY_WAIT gives seconds. The menu's update
// entry follows DirectUpdater::shared() (name its main executor first).
int runInterface(InterfaceStart start);

}  // namespace kv::ui
