// The main executor of the program with an interface: Qt's event loop runs
// its tasks, one at a time on the main thread, in the order they were handed
// over. Any thread may hand over tasks. Tasks handed over before the event
// loop exists (the model is made, and its start queued, before the toolkit)
// wait and run in order once attach() is called.
//
//   ui::QtMainExecutor main;
//   auto model = ApplicationModel::create({.home = main.executor()});
//   model->launch(model->start());          // waits for the event loop
//   QApplication app(argc, argv);
//   main.attach();                          // the start runs once app.exec() does
#pragma once

#include <asio.hpp>
#include <memory>

#include "app/PostingContext.h"

namespace kv::ui {

class QtMainExecutor {
 public:
  QtMainExecutor();
  ~QtMainExecutor();
  QtMainExecutor(const QtMainExecutor&) = delete;
  QtMainExecutor& operator=(const QtMainExecutor&) = delete;

  asio::any_io_executor executor();

  // On the main thread, with the QCoreApplication made: tasks go to its event
  // loop from now on, the waiting ones first.
  void attach();
  // Before the QCoreApplication goes: later tasks are dropped.
  void detach();

 private:
  struct Queue;
  std::shared_ptr<Queue> queue_;
  std::unique_ptr<PostingContext> context_;
};

}  // namespace kv::ui
