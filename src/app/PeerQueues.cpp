// The peer side of reload: every active peer connection gets its loopback IPP
// printer, and its CUPS queue once the host's capability has arrived, once per
// printer configuration.
#include "app/ModelSupport.h"
#include "engine/PrintIPPService.h"
#include "records/IPPMessage.h"
#include "records/PrinterAttributes.h"

namespace kv {

asio::awaitable<void> ApplicationModel::reloadConnections() {
  // One list for the whole walk: connections added meanwhile wait for the next reload.
  const auto list = connections_;
  for (const auto& connection : list) {
    if (connection.role != StationRole::peer || connection.revoked) continue;
    const std::string& id = connection.id;

    if (!listeners_.count(id)) {
      try {
        auto service = co_await startLoopbackPrinter(connection);
        if (service) {
          auto listeners = listeners_;
          listeners[id] = std::move(service);
          assignAlways(listeners_, std::move(listeners), listenersChanged, Field::listeners);
        }
      } catch (...) {
        setInstallationError(id,
                             AppText::loopbackListenerFailed + userText(std::current_exception()));
      }
    }

    if (!listeners_.count(id)) continue;
    auto capability = capabilities_.find(id);
    if (capability == capabilities_.end()) continue;
    std::optional<PrinterAttributes> attributes;
    try {
      attributes = PrinterAttributes{IPPMessage::parse(capability->second.ipp)};
    } catch (...) {
      continue;  // unreadable attributes: silently no queue
    }
    std::string configuration = attributes->configurationID();
    std::string key = id + ":" + configuration;
    if (installationAttempts_.count(key) && !systemPrinterSetup_.count(id)) continue;

    // Recorded before the installation starts, whatever its outcome: a failed
    // configuration is not tried again by itself.
    auto attempts = installationAttempts_;
    attempts.insert(key);
    assign(installationAttempts_, std::move(attempts), installationAttemptsChanged,
           Field::installationAttempts);
    try {
      std::string queue = co_await installer_->install(connection, configuration, *attributes);
      setInstalledQueue(id, std::move(queue));
      setInstallationError(id, std::nullopt);
      setSystemPrinterSetup(id, false);
      co_await printers_->refresh();
    } catch (const SandboxPrinterSetupRequired&) {
      setSystemPrinterSetup(id, true);
      setInstallationError(id, std::nullopt);
    } catch (...) {
      setInstallationError(id, userText(std::current_exception()));
    }
  }
}

asio::awaitable<std::shared_ptr<PrintIPPService>> ApplicationModel::startLoopbackPrinter(
    PrinterConnection connection) {
  auto service =
      PrintIPPService::create(std::move(connection), engine_, PrintIPPServiceOptions{}, runtime_);
  co_await service->start();
  co_return service;
}

asio::awaitable<void> ApplicationModel::stopLoopbackPrinter(
    std::shared_ptr<PrintIPPService> service) {
  co_await service->stop();
}

asio::awaitable<void> ApplicationModel::retireLoopbackPrinter(std::string connectionID) {
  auto found = listeners_.find(connectionID);
  if (found == listeners_.end()) co_return;
  auto service = found->second;
  auto listeners = listeners_;
  listeners.erase(connectionID);
  assignAlways(listeners_, std::move(listeners), listenersChanged, Field::listeners);
  // Waited for, so that a new listener finds the port free.
  co_await stopLoopbackPrinter(std::move(service));
}

namespace {

// A copy of the map with the entry set, or taken out when value is absent.
template <class Map>
Map withEntry(Map map, const std::string& key, std::optional<typename Map::mapped_type> value) {
  if (value)
    map[key] = std::move(*value);
  else
    map.erase(key);
  return map;
}

}  // namespace

void ApplicationModel::setInstallationError(const std::string& connectionID,
                                            std::optional<std::string> text) {
  assign(installationErrors_, withEntry(installationErrors_, connectionID, std::move(text)),
         installationErrorsChanged, Field::installationErrors);
}

void ApplicationModel::setInstalledQueue(const std::string& connectionID,
                                         std::optional<std::string> queue) {
  assign(installedQueues_, withEntry(installedQueues_, connectionID, std::move(queue)),
         installedQueuesChanged, Field::installedQueues);
}

void ApplicationModel::setSystemPrinterSetup(const std::string& connectionID, bool needed) {
  auto setup = systemPrinterSetup_;
  if (needed)
    setup.insert(connectionID);
  else
    setup.erase(connectionID);
  assign(systemPrinterSetup_, std::move(setup), systemPrinterSetupChanged,
         Field::systemPrinterSetup);
}

void ApplicationModel::forgetInstallations(const std::string& connectionID) {
  auto attempts = installationAttempts_;
  std::string prefix = connectionID + ":";
  std::erase_if(attempts, [&](const std::string& key) { return key.starts_with(prefix); });
  assign(installationAttempts_, std::move(attempts), installationAttemptsChanged,
         Field::installationAttempts);
}

}  // namespace kv
