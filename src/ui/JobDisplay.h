// What the history's rows and the job detail sheet show of a job, decided in
// one place so both say the same: the title, the direction's text and symbol,
// the sender's line and its tooltip, the phase's text and symbols, and the
// printer hint of a report.
//
//   row.title = ui::JobDisplay::title(job);
#pragma once

#include <QString>
#include <optional>

#include "records/JobDirection.h"
#include "records/JobPhase.h"
#include "records/TransferModels.h"
#include "ui/Icons.h"

namespace kv::ui::JobDisplay {

// The job's title, or "Dokument" for an untitled one.
QString title(const StoredPrintJob& job);

// "Eingehend", "Ausgehend", "Richtung unbekannt"; the row's symbol beside it.
QString directionText(JobDirection direction);
Symbol directionSymbol(JobDirection direction);

// The report phase's German text.
QString phaseText(JobPhase phase);
// The list's symbol: trouble (paused, failed, uncertain), done, cancelled,
// else waiting (unconfirmed included: the job may still print).
Symbol rowSymbol(JobPhase phase);
// The sheet's symbol: finished or not.
Symbol statusSymbol(JobPhase phase);

// Incoming jobs only: "Von: <name>", or "Absender unbekannt" without a sender.
std::optional<QString> senderLine(const StoredPrintJob& job, JobDirection direction);
// The sender line's tooltip: the sending computer, else the note that none is
// known.
QString senderToolTip(const StoredPrintJob& job);
// The sheet's "Absender" value: the sender's name, else "Unbekannt".
QString senderName(const StoredPrintJob& job);
// The sheet's "Absender-Computer" value, when the sender named one.
std::optional<QString> senderComputer(const StoredPrintJob& job);

// The hint for the printer's and the job's reasons (in that order), if the
// reasons mean something the user can act on.
std::optional<QString> hint(const JobReport& report);

}  // namespace kv::ui::JobDisplay
