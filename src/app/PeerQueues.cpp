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
        auto errors = installationErrors_;
        errors[id] = AppText::loopbackListenerFailed + userText(std::current_exception());
        assign(installationErrors_, std::move(errors), installationErrorsChanged,
               Field::installationErrors);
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
      auto queues = installedQueues_;
      queues[id] = queue;
      assign(installedQueues_, std::move(queues), installedQueuesChanged, Field::installedQueues);
      auto errors = installationErrors_;
      errors.erase(id);
      assign(installationErrors_, std::move(errors), installationErrorsChanged,
             Field::installationErrors);
      auto setup = systemPrinterSetup_;
      setup.erase(id);
      assign(systemPrinterSetup_, std::move(setup), systemPrinterSetupChanged,
             Field::systemPrinterSetup);
      co_await printers_->refresh();
    } catch (const SandboxPrinterSetupRequired&) {
      auto setup = systemPrinterSetup_;
      setup.insert(id);
      assign(systemPrinterSetup_, std::move(setup), systemPrinterSetupChanged,
             Field::systemPrinterSetup);
      auto errors = installationErrors_;
      errors.erase(id);
      assign(installationErrors_, std::move(errors), installationErrorsChanged,
             Field::installationErrors);
    } catch (...) {
      auto errors = installationErrors_;
      errors[id] = userText(std::current_exception());
      assign(installationErrors_, std::move(errors), installationErrorsChanged,
             Field::installationErrors);
    }
  }
}

asio::awaitable<std::shared_ptr<PrintIPPService>> ApplicationModel::startLoopbackPrinter(
    PrinterConnection connection) {
  auto service = PrintIPPService::create(std::move(connection), engine_,
                                         PrintIPPServiceOptions{}, runtime_);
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

void ApplicationModel::forgetInstallations(const std::string& connectionID) {
  auto attempts = installationAttempts_;
  std::string prefix = connectionID + ":";
  std::erase_if(attempts, [&](const std::string& key) { return key.starts_with(prefix); });
  assign(installationAttempts_, std::move(attempts), installationAttemptsChanged,
         Field::installationAttempts);
}

}  // namespace kv
