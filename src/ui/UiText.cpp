/*
 * Joins run-time values with fixed texts from the table by plain concatenation, so a percent sign
 * in a printer name is not taken for a placeholder.
 */
#include "ui/UiText.h"

namespace kv::ui {

QString renameAccessibleName(const QString& printerName) {
  return printerName + QStringLiteral(" umbenennen");
}

QString removeAccessibleName(const QString& printerName) {
  return printerName + QStringLiteral(" entfernen");
}

// The flag picks the explanation: true for a remote printer, false for a local one.
QString removeMessage(const QString& printerName, bool remote) {
  return printerName + QStringLiteral("\n\n") +
         qtext(remote ? text::configuration::removeRemoteExplanation
                      : text::configuration::removeLocalExplanation);
}

QString mediaCountText(qsizetype count) {
  // QString::number ignores the locale: 1200 appears without a grouping dot.
  return QString::number(count) + qtext(text::info::mediaCountSuffix);
}

QString percentText(int percent) {
  return QString::number(percent) + qtext(text::info::percentSuffix);
}

}  // namespace kv::ui
