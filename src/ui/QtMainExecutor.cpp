/*
 * Passes tasks from any thread to Qt's event loop. The PostingContext gives each task to the
 * shared Queue, which holds it until attach(), then posts it to the application, and drops it
 * after detach(). One mutex guards both flags and the waiting list.
 */
#include "ui/QtMainExecutor.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <deque>
#include <mutex>

namespace kv::ui {

struct QtMainExecutor::Queue {
  std::mutex mutex;
  std::deque<PostingContext::Task> waiting;
  QPointer<QCoreApplication> application;
  bool attached = false;
  bool detached = false;

  // With the mutex held.
  void deliver(PostingContext::Task task) {
    // A queued call never runs the task inline, so no task runs with the mutex held.
    QMetaObject::invokeMethod(application.data(), std::move(task), Qt::QueuedConnection);
  }

  void post(PostingContext::Task task) {
    std::lock_guard lock(mutex);
    if (detached) return;
    if (!attached) {
      waiting.push_back(std::move(task));
      return;
    }
    deliver(std::move(task));
  }
};

// The lambda shares ownership of the queue, so posting stays valid for as long as the context
// keeps it.
QtMainExecutor::QtMainExecutor()
    : queue_(std::make_shared<Queue>()),
      context_(std::make_unique<PostingContext>(
          [queue = queue_](PostingContext::Task task) { queue->post(std::move(task)); })) {}

QtMainExecutor::~QtMainExecutor() {
  detach();
  context_.reset();
}

asio::any_io_executor QtMainExecutor::executor() {
  return context_->executor();
}

void QtMainExecutor::attach() {
  // Held through the whole drain, so a concurrent post() cannot overtake waiting tasks.
  std::lock_guard lock(queue_->mutex);
  if (queue_->attached || queue_->detached) return;
  queue_->application = QCoreApplication::instance();
  if (!queue_->application) return;
  queue_->attached = true;
  // Delivered in order, ahead of anything handed over after this point.
  while (!queue_->waiting.empty()) {
    queue_->deliver(std::move(queue_->waiting.front()));
    queue_->waiting.pop_front();
  }
}

void QtMainExecutor::detach() {
  std::lock_guard lock(queue_->mutex);
  queue_->detached = true;
  queue_->attached = false;
  queue_->waiting.clear();
}

}  // namespace kv::ui
