/*
 * Turns the model's state into the words, key and popover data of a row. The functions keep
 * nothing between calls, so a changed model or a later clock shows at the next call. Each takes
 * the remote branch if the target has a connection and otherwise dereferences its printer, so a
 * target must hold one of the two.
 */
#include "ui/PrinterRowStatus.h"

#include "app/ApplicationModel.h"
#include "printing/PrinterMessages.h"
#include "ui/UiText.h"

namespace kv::ui {

// The order of the tests is the priority: the first that holds gives the text. A connection with
// both an error and a paused printer reads as reconnecting.
QString remoteStatus(const ApplicationModel& model, const PrinterConnection& connection) {
  const std::string& id = connection.id;
  if (model.systemPrinterSetup().count(id)) return qtext(text::rows::statusSystemSetup);
  if (model.connectionErrors().count(id)) return qtext(text::rows::statusReconnecting);
  // Never seen counts as waiting. Last seen at 1000, the printer is fresh at 1044 and waiting from
  // 1045 on; a time 50 seconds ahead gives -50, which is below the limit.
  auto seen = model.lastSeen().find(id);
  // A publication time in the future counts as fresh.
  if (seen == model.lastSeen().end() || model.clock().now() - seen->second >= remoteFreshness)
    return qtext(text::rows::statusWaiting);
  auto capability = model.capabilities().find(id);
  // Without a capability the pause and hint tests are skipped, and an unset readOnly means not
  // paused.
  if (capability != model.capabilities().end()) {
    if (capability->second.readOnly.value_or(false)) return qtext(text::rows::statusPaused);
    if (auto hint = PrinterMessages::explain(capability->second.reasons))
      return QString::fromStdString(*hint);
  }
  if (model.installedQueues().count(id)) return qtext(text::rows::statusInPrintDialog);
  return qtext(text::rows::statusSettingUp);
}

bool isShared(const ApplicationModel& model, const LocalPrinter& printer) {
  for (const auto& connection : model.connections()) {
    if (connection.role == StationRole::host && connection.localQueue == printer.id &&
        !connection.revoked)
      return true;
  }
  return false;
}

// A hint outranks the sharing text. The caller passes shared in, so a status tick need not walk
// the connections.
QString localStatus(const ApplicationModel&, const LocalPrinter& printer, bool shared) {
  if (auto hint = PrinterMessages::explain(printer.reasons)) return QString::fromStdString(*hint);
  return qtext(shared ? text::rows::shared : text::rows::onThisComputer);
}

std::string targetName(const ApplicationModel& model, const PrinterListTarget& target) {
  if (const auto* connection = target.connection()) return connection->name;
  return model.localName(*target.printer());
}

// The prefix keeps a connection and a queue with the same id apart: "remote:a" and "local:a".
QString rowKey(const PrinterListTarget& target) {
  if (const auto* connection = target.connection())
    return QStringLiteral("remote:") + QString::fromStdString(connection->id);
  return QStringLiteral("local:") + QString::fromStdString(target.printer()->id);
}

PrinterInfoSelection infoSelection(const ApplicationModel& model, const PrinterListTarget& target) {
  PrinterInfoSelection selection;
  selection.name = targetName(model, target);
  auto capabilityOf = [&](const std::string& connectionID) -> std::optional<Bytes> {
    auto found = model.capabilities().find(connectionID);
    if (found == model.capabilities().end()) return std::nullopt;
    return found->second.ipp;
  };
  if (const auto* connection = target.connection()) {
    selection.id = connection->id;
    selection.data = capabilityOf(connection->id);
    return selection;
  }
  const LocalPrinter& printer = *target.printer();
  selection.id = printer.id;
  // A snapshot of the local queue wins over what a connection has published.
  auto snapshot = model.printers().snapshots().find(printer.id);
  if (snapshot != model.printers().snapshots().end()) {
    selection.data = snapshot->second;
    return selection;
  }
  // Any role, revoked or not: the first connection that names the queue.
  for (const auto& connection : model.connections()) {
    // The search ends at the first match even if that connection has no capability; data then
    // stays empty.
    if (connection.localQueue == printer.id) {
      selection.data = capabilityOf(connection.id);
      break;
    }
  }
  return selection;
}

}  // namespace kv::ui
