/*
 * Turns a stored job's raw fields into the texts and symbols shown on screen, through functions
 * that keep no state and can be called in any order. Texts carried by the job pass through one
 * UTF-8 converter, while fixed words come from the interface's text constants. A missing value
 * becomes either a fixed word or an empty optional, which leaves it to the caller to drop the
 * line.
 */
#include "ui/JobDisplay.h"

#include "printing/PrinterMessages.h"
#include "ui/UiText.h"

namespace kv::ui::JobDisplay {

namespace {

// The size is passed along because a string_view need not end in a zero byte.
QString fromUtf8(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

QString title(const StoredPrintJob& job) {
  if (job.title.empty()) return qtext(text::history::untitled);
  return fromUtf8(job.title);
}

QString directionText(JobDirection direction) {
  switch (direction) {
    case JobDirection::incoming:
      return qtext(text::history::incoming);
    case JobDirection::outgoing:
      return qtext(text::history::outgoing);
    case JobDirection::unknown:
      // Falls to the shared return below, which also serves a value outside the enumerators.
      break;
  }
  return qtext(text::history::directionUnknown);
}

Symbol directionSymbol(JobDirection direction) {
  switch (direction) {
    case JobDirection::incoming:
      return Symbol::arrowDownLeft;
    case JobDirection::outgoing:
      return Symbol::arrowUpRight;
    case JobDirection::unknown:
      break;
  }
  return Symbol::questionmarkCircle;
}

QString phaseText(JobPhase phase) {
  return fromUtf8(phase.label());
}

Symbol rowSymbol(JobPhase phase) {
  switch (phase) {
    case JobPhase::paused:
    case JobPhase::failed:
    case JobPhase::uncertain:
      return Symbol::exclamationmarkCircle;
    case JobPhase::completed:
      return Symbol::checkmarkCircle;
    case JobPhase::cancelled:
      return Symbol::xmarkCircle;
    default:
      return Symbol::clock;
  }
}

Symbol statusSymbol(JobPhase phase) {
  return phase.terminal() ? Symbol::infoCircle : Symbol::clock;
}

std::optional<QString> senderLine(const StoredPrintJob& job, JobDirection direction) {
  if (direction != JobDirection::incoming) return std::nullopt;
  if (!job.sender) return qtext(text::history::senderUnknown);
  return qtext(text::history::fromPrefix) + fromUtf8(job.sender->name);
}

QString senderToolTip(const StoredPrintJob& job) {
  if (auto computer = senderComputer(job)) return *computer;
  return qtext(text::history::noSenderComputer);
}

QString senderName(const StoredPrintJob& job) {
  if (!job.sender) return qtext(text::history::unknown);
  return fromUtf8(job.sender->name);
}

std::optional<QString> senderComputer(const StoredPrintJob& job) {
  // The sender is tested first, since its computer can only be read through it.
  if (!job.sender || !job.sender->computer) return std::nullopt;
  return fromUtf8(*job.sender->computer);
}

std::optional<QString> hint(const JobReport& report) {
  // The comma keeps the last printer reason apart from the first job reason: "a" and "b" give
  // "a,b", and two empty lists give just ",".
  auto explained = PrinterMessages::explain(report.printerReasons + "," + report.reasons);
  if (!explained) return std::nullopt;
  return fromUtf8(*explained);
}

}  // namespace kv::ui::JobDisplay
