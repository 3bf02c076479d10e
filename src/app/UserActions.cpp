// The operations the views call when the user acts.
#include "app/ModelSupport.h"
#include "records/PrinterDisplayName.h"

namespace kv {

namespace {

// Sets a flag of the model for the life of an action, on every way out.
class BusyScope {
 public:
  explicit BusyScope(std::function<void(bool)> set) : set_(std::move(set)) { set_(true); }
  ~BusyScope() { set_(false); }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

 private:
  std::function<void(bool)> set_;
};

}  // namespace

asio::awaitable<bool> ApplicationModel::renamePrinter(PrinterListTarget target, std::string name) {
  auto body = [this, target = std::move(target),
               name = std::move(name)]() -> asio::awaitable<bool> {
    if (busy_) co_return false;
    BusyScope busy([this](bool on) { assign(busy_, on, busyChanged, Field::busy); });
    std::string trimmed;
    try {
      trimmed = PrinterDisplayName::validate(name);
    } catch (...) {
      setError(userText(std::current_exception()));
      co_return false;
    }
    if (const auto* printer = target.printer()) {
      auto names = localPrinterNames_;
      names[printer->id] = trimmed;
      assignLocalNames(std::move(names));
      co_return true;
    }
    setError(AppText::serviceNotReady);
    co_return false;
  };
  return onHome(std::move(body));
}

asio::awaitable<void> ApplicationModel::removePrinter(PrinterListTarget target) {
  auto body = [this, target = std::move(target)]() -> asio::awaitable<void> {
    if (busy_) co_return;
    BusyScope busy([this](bool on) { assign(busy_, on, busyChanged, Field::busy); });
    if (!engine_) {
      setError(AppText::serviceNotReady);
      co_return;
    }
  };
  return onHome(std::move(body));
}

asio::awaitable<void> ApplicationModel::testConnection(PrinterConnection connection) {
  auto body = [this, connection = std::move(connection)]() -> asio::awaitable<void> {
    if (!engine_ || testing_.count(connection.id)) co_return;
  };
  return onHome(std::move(body));
}

asio::awaitable<void> ApplicationModel::share(LocalPrinter printer, std::string name,
                                              bool readOnly) {
  auto body = [this, printer = std::move(printer), name = std::move(name),
               readOnly]() -> asio::awaitable<void> {
    if (busy_ || !engine_) co_return;
    (void)readOnly;
  };
  return onHome(std::move(body));
}

asio::awaitable<bool> ApplicationModel::join(std::string code) {
  auto body = [this, code = std::move(code)]() -> asio::awaitable<bool> {
    if (busy_ || !engine_) co_return false;
    co_return false;
  };
  return onHome(std::move(body));
}

asio::awaitable<void> ApplicationModel::revoke(PrinterConnection connection) {
  auto body = [this, connection = std::move(connection)]() -> asio::awaitable<void> {
    if (busy_ || !engine_) co_return;
  };
  return onHome(std::move(body));
}

asio::awaitable<void> ApplicationModel::setPrintingEnabled(PrinterConnection connection,
                                                           bool enabled) {
  auto body = [this, connection = std::move(connection), enabled]() -> asio::awaitable<void> {
    if (!engine_) co_return;
    (void)enabled;
  };
  return onHome(std::move(body));
}

asio::awaitable<void> ApplicationModel::retryInstallation(PrinterConnection connection) {
  auto body = [this, connection = std::move(connection)]() -> asio::awaitable<void> {
    co_await reloadHere();
  };
  return onHome(std::move(body));
}

}  // namespace kv
