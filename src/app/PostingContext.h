// An Asio execution context over a plain "post this function" call: the way a
// foreign event loop (Qt's, or a test's hand-pumped queue) becomes the main
// executor the application model runs on.
//
//   kv::PostingContext main([](kv::PostingContext::Task task) {
//     QMetaObject::invokeMethod(qApp, std::move(task), Qt::QueuedConnection);
//   });
//   auto model = kv::ApplicationModel::create({.home = main.executor()});
//
// Every function handed to the executor goes through the poster, which may be
// called from any thread and must run the task later on the loop's thread,
// never inline. Timers on this executor work: Asio serves them on a thread of
// its own and posts their completions here. The context must outlive
// everything that uses its executor.
#pragma once

#include <asio.hpp>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace kv {

class PostingContext : public asio::execution_context {
 public:
  using Task = std::function<void()>;
  using Poster = std::function<void(Task)>;

  class Executor {
   public:
    explicit Executor(PostingContext& context) noexcept : context_(&context) {}

    template <class F>
    void execute(F&& f) const {
      // Asio's handlers are move-only; std::function wants a copy.
      auto task = std::make_shared<std::decay_t<F>>(std::forward<F>(f));
      context_->poster_([task] { (*task)(); });
    }

    asio::execution_context& query(asio::execution::context_t) const noexcept { return *context_; }
    static constexpr asio::execution::blocking_t query(asio::execution::blocking_t) noexcept {
      return asio::execution::blocking.never;
    }
    Executor require(asio::execution::blocking_t::never_t) const noexcept { return *this; }

    friend bool operator==(const Executor& a, const Executor& b) noexcept {
      return a.context_ == b.context_;
    }
    friend bool operator!=(const Executor& a, const Executor& b) noexcept { return !(a == b); }

   private:
    PostingContext* context_;
  };

  explicit PostingContext(Poster poster) : poster_(std::move(poster)) {}
  ~PostingContext() {
    // Services (timers) go first, while the poster still exists.
    shutdown();
    destroy();
  }
  PostingContext(const PostingContext&) = delete;
  PostingContext& operator=(const PostingContext&) = delete;

  Executor executor() noexcept { return Executor(*this); }

 private:
  Poster poster_;
};

}  // namespace kv
