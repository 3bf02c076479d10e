/*
 * Holds the name and German label of each phase in one table, with the phase's numeric value as
 * the row index, so the rows must keep the enum's order. Parsing searches the same table by name
 * and turns the row number back into a phase.
 */
#include "records/JobPhase.h"

namespace kv {

namespace {

struct PhaseText {
  std::string_view name;
  std::string_view label;
};

// In declaration order. The dots are U+00B7 MIDDLE DOT.
constexpr PhaseText phaseTexts[JobPhase::count] = {
    {"awaitingDocument", "Dokument wird erstellt"},
    {"queued", "Lokal gespeichert"},
    {"atRelay", "Sicher übertragen \u00b7 wartet auf das Ziel"},
    {"received", "Am Ziel gespeichert"},
    {"creating", "An Drucksystem übergeben"},
    {"created", "An Drucksystem übergeben"},
    {"sending", "An Drucksystem übergeben"},
    {"submitted", "In Zielwarteschlange"},
    {"pending", "In Zielwarteschlange"},
    {"printing", "Drucksystem verarbeitet"},
    {"paused", "Wartet / angehalten"},
    {"completed", "Vom Drucksystem abgeschlossen gemeldet"},
    {"unconfirmed", "Weitergegeben \u00b7 Ausgabe unbestätigt"},
    {"cancelled", "Abgebrochen"},
    {"failed", "Fehlgeschlagen"},
    {"uncertain", "Übergabe unklar \u00b7 bitte prüfen"},
};

}  // namespace

std::string_view JobPhase::label() const {
  return phaseTexts[value_].label;
}

std::string_view toString(JobPhase phase) {
  return phaseTexts[phase.position()].name;
}

// Only names can be parsed back, since labels repeat across phases. Text "atRelay" matches row 2
// and becomes Value 2.
std::optional<JobPhase> jobPhaseFromString(std::string_view text) {
  for (int i = 0; i < JobPhase::count; ++i)
    if (phaseTexts[i].name == text) return JobPhase(static_cast<JobPhase::Value>(i));
  return std::nullopt;
}

// Leaving out a phase does not compile, because JobPhase has no default constructor; a wrong order
// would go unnoticed.
std::array<JobPhase, JobPhase::count> JobPhase::all() {
  return {awaitingDocument, queued,    atRelay, received, creating, created,
          sending,          submitted, pending, printing, paused,   completed,
          unconfirmed,      cancelled, failed,  uncertain};
}

}  // namespace kv
