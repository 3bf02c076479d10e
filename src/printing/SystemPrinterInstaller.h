// Installs, relabels, renames and removes the peer's CUPS queue of a
// connection: queue "Kestrovane_<id>" on the connection's loopback IPP printer,
// with a PPD from the system's generator (cups-filters' driverless) patched to
// the host printer's defaults.
//
// It keeps no state: the queue lives in CUPS, and two settings per connection
// record the configuration the PPD was made for and that the description
// carries the product label. It only ever changes a queue whose device URI is
// the connection's own.
#pragma once

#include <asio.hpp>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/Runtime.h"
#include "base/SettingsStore.h"
#include "records/PrinterAttributes.h"
#include "records/TransferModels.h"

namespace kv {

// Raised by nothing here; the application model recognises it when an
// installation fails for want of the user's one-time approval.
struct SandboxPrinterSetupRequired : std::runtime_error {
  SandboxPrinterSetupRequired();
};

class SystemPrinterInstaller {
 public:
  struct Options {
    std::string lpadmin = "/usr/sbin/lpadmin";
    // Prints a PPD for "driverless:<device URI>" on standard output.
    std::string generator = "/usr/lib/cups/driver/driverless";
    // A tool still running this long after its start is terminated, then
    // killed after the grace period.
    std::chrono::milliseconds watchdog{25'000};
    std::chrono::milliseconds killGrace{2'000};
  };

  static constexpr std::string_view queuePrefix = "Kestrovane_";
  static constexpr std::string_view configurationPrefix = "driverless-v1:";
  static constexpr std::string_view brand = "Kestrovane";
  static constexpr std::uint16_t firstPort = 18640;
  static constexpr std::uint16_t lastPort = 18740;

  explicit SystemPrinterInstaller(SettingsStore& settings = SettingsStore::standard());
  SystemPrinterInstaller(SettingsStore& settings, Options options,
                         Runtime& runtime = Runtime::shared());
  SystemPrinterInstaller(const SystemPrinterInstaller&) = delete;
  SystemPrinterInstaller& operator=(const SystemPrinterInstaller&) = delete;

  // Creates the queue, or rebuilds it when its PPD was made for another
  // configuration, or only relabels it; returns the queue name. The
  // connection's loopback printer must be listening: the generator asks it for
  // its attributes. Throws TransferError, the system's error for file and
  // process failures.
  asio::awaitable<std::string> install(PrinterConnection connection, std::string configurationID,
                                       std::optional<PrinterAttributes> attributes);
  // Gives the queue the connection's whole name as its description.
  asio::awaitable<void> rename(PrinterConnection connection);
  // Deletes the queue and its two settings.
  asio::awaitable<void> remove(PrinterConnection connection);

  // "Kestrovane_" and the id in lower case with "_" for "-"; TransferError for
  // an id that is no UUID, a host connection or a port outside 18640-18740.
  static std::string queueName(const PrinterConnection& connection);
  static std::string deviceURI(const PrinterConnection& connection);
  // Settings keys, with the id exactly as stored.
  static std::string configurationKey(std::string_view id);
  static std::string brandKey(std::string_view id);

 private:
  // The device URI CUPS reports for queue ("" for none; absent: no such
  // queue), read on a worker.
  asio::awaitable<std::optional<std::string>> lookup(std::string queue);
  // False when there is no queue; throws when the queue is another printer's.
  asio::awaitable<bool> ownQueueExists(PrinterConnection connection, std::string queue);

  SettingsStore& settings_;
  Options options_;
  Runtime& runtime_;
  SerialExecutor executor_;
};

}  // namespace kv
