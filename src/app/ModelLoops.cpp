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

// One pass of a loop: whatever it throws (an observer, an engine fault) is
// shown and the loop goes on after its pause.
template <class F>
asio::awaitable<void> ApplicationModel::pass(F body) {
  try {
    co_await body();
  } catch (...) {
    setError(userText(std::current_exception()));
  }
}

asio::awaitable<void> ApplicationModel::reload() {
  auto body = [this] { return reloadHere(); };
  return onHome(std::move(body));
}

asio::awaitable<void> ApplicationModel::reloadHere() {
  if (!engine_) co_return;
  // Reloads run one at a time: interleaved, two would each walk their own
  // list and start two listeners for one connection.
  auto hold = co_await reloadLock_.acquire();
  auto engine = engine_;
  EngineOverview overview = co_await engine->overview();
  assignAlways(connections_, std::move(overview.connections), connectionsChanged,
               Field::connections);
  assignAlways(jobs_, std::move(overview.jobs), jobsChanged, Field::jobs);
  assignAlways(capabilities_, std::move(overview.capabilities), capabilitiesChanged,
               Field::capabilities);
  assign(lastSeen_, std::move(overview.lastSeen), lastSeenChanged, Field::lastSeen);
  assign(connectionErrors_, std::move(overview.errors), connectionErrorsChanged,
         Field::connectionErrors);
  co_await reloadConnections();
}

// Each loop holds the model only while a pass runs, not while it sleeps: the
// two loops' sleeps overlap, so a loop holding it through its sleep would keep
// the other's next pass (and so the model) alive for ever.
asio::awaitable<void> ApplicationModel::statusLoop(std::weak_ptr<ApplicationModel> weak) {
  while (!co_await cancelled()) {
    std::chrono::steady_clock::duration pause;
    {
      auto self = weak.lock();
      if (!self) break;
      co_await self->pass([self] { return self->printers_->refreshStatus(); });
      pause = self->loopPause_;
    }
    try {
      co_await sleepFor(pause);
    } catch (...) {
      // A cancelled sleep ends the loop at the next pass.
    }
  }
}

asio::awaitable<void> ApplicationModel::mainLoop(std::weak_ptr<ApplicationModel> weak) {
  while (!co_await cancelled()) {
    std::chrono::steady_clock::duration pause;
    {
      auto self = weak.lock();
      if (!self) break;
      co_await self->pass([self] { return self->mainPass(); });
      pause = self->loopPause_;
    }
    try {
      co_await sleepFor(pause);
    } catch (...) {
    }
  }
}

asio::awaitable<void> ApplicationModel::writePendingSettings() {
  if (!settings_.hasPending()) co_return;
  auto write = [&settings = settings_] { settings.writePending(); };
  co_await offload(std::move(write), runtime_);
  // A retry that fails as the one before says nothing new.
  reportSettingsProblem();
}

asio::awaitable<void> ApplicationModel::mainPass() {
  co_await writePendingSettings();
  if (auto engine = engine_) co_await engine->tick();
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
