#include "app/MainLoop.h"

namespace kv {

MainLoop::MainLoop() : context_(1), guard_(asio::make_work_guard(context_)) {}

MainLoop& MainLoop::shared() {
  static MainLoop* loop = new MainLoop();
  return *loop;
}

void MainLoop::run() {
  mainThread_ = std::this_thread::get_id();
  context_.run();
  mainThread_ = std::thread::id();
}

void MainLoop::runForever() {
  for (;;) {
    run();
    context_.restart();  // only a stop() ends run(); the process ends from elsewhere
  }
}

void MainLoop::stop() {
  context_.stop();
}

bool MainLoop::onMainThread() const {
  return mainThread_.load() == std::this_thread::get_id();
}

}  // namespace kv
