// Pieces shared by the application model's source files (not for its users):
// the field writers, running a body on the main executor, and the user text of
// a failure.
#pragma once

#include <exception>
#include <string>
#include <type_traits>
#include <utility>

#include "app/AppText.h"
#include "app/ApplicationModel.h"
#include "base/Runtime.h"

namespace kv {

template <class T>
void ApplicationModel::assign(T& field, T value, Signal<>& signal, Field which) {
  if (field == value) return;
  field = std::move(value);
  notify(signal, which);
}

template <class T>
void ApplicationModel::assignAlways(T& field, T value, Signal<>& signal, Field which) {
  field = std::move(value);
  notify(signal, which);
}

template <class F>
auto ApplicationModel::onHome(F body) {
  using T = typename detail::AwaitableValue<std::invoke_result_t<F&>>::type;
  // The model stays alive until the body has ended.
  auto held = [self = shared_from_this(), body = std::move(body)]() mutable -> asio::awaitable<T> {
    co_return co_await body();
  };
  return detail::spawnOn<T>(home_, std::move(held));
}

// What the user sees of a failure: the message of our own errors (their
// description is the German text), the platform's description otherwise.
inline std::string userText(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return AppText::unknownFailure;
  }
}

}  // namespace kv
