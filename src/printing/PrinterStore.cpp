/*
 * Loads the CUPS printer list and the per-queue attributes on a worker and publishes them as
 * observable fields on the home executor. Both refreshes spawn a coroutine on home_, hand the
 * blocking read to offload and then assign the outcome through change or notify, which call the
 * observers. Each refresh has its own running flag, so the two may overlap, and whichever succeeds
 * last leaves its list in printers_.
 */
#include "printing/PrinterStore.h"

#include <exception>
#include <utility>

#include "base/ScopeGuard.h"
#include "printing/PrinterBridge.h"

namespace kv {

namespace {

// The queues this program made for its peers describe a remote printer, not a
// local one; their attributes are not published again.
constexpr std::string_view ownQueuePrefix = "Kestrovane_";

// The pointer must not be null, because rethrowing a null one is undefined; refresh calls this
// only after its catch block has filled it.
std::string describe(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return PrinterError::unavailableText;
  }
}

}  // namespace

PrinterStore::PrinterStore(asio::any_io_executor home, Clock clock, Runtime& runtime)
    : home_(std::move(home)), clock_(std::move(clock)), runtime_(runtime) {}

PrinterStore::FullResult PrinterStore::readAll() {
  FullResult result;
  for (const auto& printer : LocalPrinter::read()) {
    if (std::string_view(printer.id).starts_with(ownQueuePrefix)) continue;
    std::int32_t length = 0;
    std::uint8_t* bytes = KVCopyPrinterCapabilities(printer.id.c_str(), &length);
    // An answer that is absent, empty or over the limit leaves the queue without a snapshot but
    // does not fail the refresh; exactly 1048576 bytes is still kept.
    if (bytes && length >= 1 && static_cast<std::size_t>(length) <= maxSnapshot) {
      result.snapshots[printer.id] = Bytes(bytes, bytes + length);
    }
    KVFreeBytes(bytes);
  }
  result.printers = LocalPrinter::read();
  return result;
}

asio::awaitable<void> PrinterStore::refresh() {
  auto body = [this]() -> asio::awaitable<void> {
    // There is no suspension between this test and setting the flag, so on the home executor a
    // second call cannot slip in between. An observer that calls refresh while being told of
    // isLoading already finds the flag set.
    if (isLoading_) co_return;
    change(isLoading_, true, Property::isLoading);
    // An observer that throws must not leave the store refusing every later
    // refresh.
    ScopeGuard reset([this] { isLoading_ = false; });
    std::optional<FullResult> result;
    std::exception_ptr failure;
    try {
      auto work = [] { return readAll(); };
      result = co_await offload(std::move(work), runtime_);
    } catch (...) {
      failure = std::current_exception();
    }
    if (result) {
      printers_ = std::move(result->printers);
      notify(Property::printers);
      change(snapshots_, std::move(result->snapshots), Property::snapshots);
      // One clock reading serves both times, so they are equal after a full refresh.
      double now = clock_.now();
      change(refreshedAt_, std::optional<double>(now), Property::refreshedAt);
      change(statusRefreshedAt_, std::optional<double>(now), Property::statusRefreshedAt);
      change(error_, std::optional<std::string>(), Property::error);
    } else {
      // The list, snapshots and times of the last good refresh stay as they are.
      change(error_, std::optional<std::string>(describe(failure)), Property::error);
    }
    change(isLoading_, false, Property::isLoading);
  };
  return asio::co_spawn(home_, std::move(body), asio::use_awaitable);
}

asio::awaitable<void> PrinterStore::refreshStatus() {
  auto body = [this]() -> asio::awaitable<void> {
    if (statusLoading_) co_return;
    change(statusLoading_, true, Property::statusLoading);
    ScopeGuard reset([this] { statusLoading_ = false; });
    std::optional<std::vector<LocalPrinter>> list;
    try {
      auto work = [] { return LocalPrinter::read(); };
      list = co_await offload(std::move(work), runtime_);
    } catch (...) {
    }
    if (list) {
      printers_ = std::move(*list);
      notify(Property::printers);
      change(statusRefreshedAt_, std::optional<double>(clock_.now()), Property::statusRefreshedAt);
    } else {
      // The old list stays, but without a time it no longer counts as freshly read.
      change(statusRefreshedAt_, std::optional<double>(), Property::statusRefreshedAt);
    }
    change(statusLoading_, false, Property::statusLoading);
  };
  return asio::co_spawn(home_, std::move(body), asio::use_awaitable);
}

std::size_t PrinterStore::observe(Observer observer) {
  std::size_t id = nextObserver_++;
  observers_[id] = std::move(observer);
  return id;
}

void PrinterStore::unobserve(std::size_t id) {
  observers_.erase(id);
}

// T is deduced from both the field and the value, so their types must match exactly; that is why
// callers wrap a double in std::optional first.
template <class T>
void PrinterStore::change(T& field, T value, Property property) {
  if (field == value) return;
  field = std::move(value);
  notify(property);
}

void PrinterStore::notify(Property property) {
  // An observer may unobserve itself (or others) while it is called.
  auto observers = observers_;
  // The loop walks the copy, while the lookup in the live map skips observers removed meanwhile.
  // One added during the round is first called at the next change.
  for (auto& [id, observer] : observers) {
    if (observers_.count(id)) observer(property);
  }
}

}  // namespace kv
