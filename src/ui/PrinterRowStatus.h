// What a printer row says about its printer, read from the model each time:
// the status line of a remote printer (the first rule of the table that
// holds), the status line of a local one, whether a local printer is shared,
// the row's name and the information it hands its popover.
//
//   label->setText(ui::remoteStatus(model, connection));
#pragma once

#include <QString>
#include <string>

#include "app/PrinterListTarget.h"
#include "ui/PrinterInfoSelection.h"

namespace kv {
class ApplicationModel;
struct PrinterConnection;
struct LocalPrinter;
}  // namespace kv

namespace kv::ui {

// Seconds after the host's last publication from which a remote printer
// counts as waiting for its connection.
inline constexpr double remoteFreshness = 45.0;

// The status of a client row: setup in the system, reconnecting, waiting,
// paused, the printer's hint, available, being set up.
QString remoteStatus(const ApplicationModel& model, const PrinterConnection& connection);

// A local printer is shared while a host connection of its queue is not revoked.
bool isShared(const ApplicationModel& model, const LocalPrinter& printer);

// The status text of a server row: the printer's hint, else "Freigegeben" or
// "Auf diesem Computer".
QString localStatus(const ApplicationModel& model, const LocalPrinter& printer, bool shared);

// The name a row shows: the connection's, or the user's name for the printer.
std::string targetName(const ApplicationModel& model, const PrinterListTarget& target);

// "remote:<connection id>" or "local:<queue name>".
QString rowKey(const PrinterListTarget& target);

// The popover's selection for a row: a remote printer's capability, a local
// printer's attribute snapshot, else the capability of the first connection
// that shares the queue, else none.
PrinterInfoSelection infoSelection(const ApplicationModel& model, const PrinterListTarget& target);

}  // namespace kv::ui
