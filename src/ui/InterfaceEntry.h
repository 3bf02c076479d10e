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

// The exit status: 0 after "Beenden". The wait for a tray is 3 s unless the
// environment variable KESTROVANE_TRAY_WAIT gives seconds. The menu's update
// entry follows DirectUpdater::shared() (name its main executor first).
int runInterface(InterfaceStart start);

}  // namespace kv::ui
