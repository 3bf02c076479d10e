// Reload and the two periodic loops of the model.
#include "app/ModelSupport.h"

namespace kv {

namespace {

// Ages in seconds of wall-clock time, compared strictly.
constexpr double printerRefreshAge = 30.0;
constexpr double relayCheckAgeReachable = 60.0;
constexpr double relayCheckAgeUnreachable = 10.0;

// True when the coroutine's task was cancelled.
asio::awaitable<bool> cancelled() {
  auto state = co_await asio::this_coro::cancellation_state;
  co_return state.cancelled() != asio::cancellation_type::none;
}

}  // namespace

asio::awaitable<void> ApplicationModel::reload() {
  auto body = [this] { return reloadHere(); };
  return onHome(std::move(body));
}

asio::awaitable<void> ApplicationModel::reloadHere() {
  if (!engine_) co_return;
  auto hold = co_await reloadLock_.acquire();
  // The engine's part comes here once it exists in this build.
}

asio::awaitable<void> ApplicationModel::statusLoop(std::weak_ptr<ApplicationModel> weak) {
  while (!co_await cancelled()) {
    auto self = weak.lock();
    if (!self) break;
    co_await self->printers_->refreshStatus();
    try {
      co_await sleepFor(self->loopPause_);
    } catch (...) {
      // A cancelled sleep ends the loop at the next pass.
    }
  }
}

asio::awaitable<void> ApplicationModel::mainLoop(std::weak_ptr<ApplicationModel> weak) {
  while (!co_await cancelled()) {
    auto self = weak.lock();
    if (!self) break;
    co_await self->mainPass();
    try {
      co_await sleepFor(self->loopPause_);
    } catch (...) {
    }
  }
}

asio::awaitable<void> ApplicationModel::mainPass() {
  co_await reloadHere();

  auto refreshedAt = printers_->refreshedAt();
  if (!refreshedAt || clock_.now() - *refreshedAt > printerRefreshAge) {
    co_await printers_->refresh();
    seedPrinterList();
  }

  bool checking = false;
  for (const auto& relay : relays_) checking = checking || relay.checking;
  if (!checking) {
    double age = clock_.now() - lastRelayCheck_;
    bool due = serviceAvailable() ? age > relayCheckAgeReachable : age > relayCheckAgeUnreachable;
    // Its own task: the loop does not wait for the relays.
    if (due) launch(checkRelays());
  }
}

}  // namespace kv
