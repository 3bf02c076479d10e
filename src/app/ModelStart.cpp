// The one-time start sequence of the model: the engine, the first reload and
// printer listing, the two loops and the first relay check.
#include "app/ModelSupport.h"
#include "records/ConnectionVault.h"
#include "records/StationStorage.h"

namespace kv {

asio::awaitable<void> ApplicationModel::start() {
  auto body = [this] { return startHere(); };
  return onHome(std::move(body));
}

asio::awaitable<void> ApplicationModel::startHere() {
  // Set before the first suspension: a second start, even one made while this
  // one waits, does nothing.
  if (initialized_) co_return;
  assign(initialized_, true, initializedChanged, Field::initialized);
  // A settings file that does not parse or cannot be read is said at once:
  // the station runs on defaults and keeps its hands off the file.
  reportSettingsProblem();

  std::optional<std::string> engineFailure;
  try {
    co_await prepareEngine();
  } catch (...) {
    engineFailure = userText(std::current_exception());
  }
  if (engineFailure) {
    if (engineFailed_) engineFailed_(*engineFailure);
    setError(*engineFailure);
  }
  if (!engineFailure) co_await reloadHere();
  co_await printers_->refresh();
  seedPrinterList();

  auto weak = weak_from_this();
  asio::co_spawn(home_, statusLoop(weak), asio::detached);
  assign(statusPolling_, true, statusPollingChanged, Field::statusPolling);
  asio::co_spawn(home_, mainLoop(weak), asio::detached);
  assign(polling_, true, pollingChanged, Field::polling);

  co_await checkRelaysHere();
}

asio::awaitable<void> ApplicationModel::prepareEngine() {
  if (engine_) co_return;
  // Files, the vault and the job files are read on a worker: the main thread
  // stays free meanwhile.
  auto options = engineOptions_;
  Runtime* runtime = &runtime_;
  auto make = [options, runtime]() {
    auto root = StationStorage::root();
    StationStorage::discardInterruptedInput(root);
    auto connections =
        ConnectionVault::read<ConnectionVault::Connections>(ConnectionVault::stationsAccount)
            .value_or(ConnectionVault::Connections{});
    return PrintEngine::create(root, std::move(connections), true, options, *runtime);
  };
  auto engine = co_await offload(std::move(make), runtime_);
  assignAlways(engine_, std::move(engine), engineChanged, Field::engine);
}

}  // namespace kv
