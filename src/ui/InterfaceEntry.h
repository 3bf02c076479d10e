// The program's interface: makes the Qt application, attaches the main
// executor to its event loop, builds the scenes and runs until "Beenden".
// Called by the program entry after the model was made and its start queued
// on the executor (which waits until the event loop runs).
//
//   ui::QtMainExecutor main;
//   auto model = ApplicationModel::create({.home = main.executor()});
//   model->launch(model->start());
//   return ui::runInterface({argc, argv, model, main, firstLaunch});
#pragma once

#include <memory>

namespace kv {
class ApplicationModel;
}

namespace kv::ui {

class QtMainExecutor;

struct InterfaceStart {
  int& argc;
  char** argv;
  std::shared_ptr<ApplicationModel> model;
  QtMainExecutor& executor;
  // "hasOpenedConfiguration" was false or absent at start.
  bool firstLaunch = false;
};

// The exit status: 0 after "Beenden". The wait for a tray is 3 s unless the
// environment variable KESTROVANE_TRAY_WAIT gives seconds.
int runInterface(InterfaceStart start);

}  // namespace kv::ui
