/*
 * Pins how job phases look from outside: their order, their names as text, their German labels and
 * which of them are final. One table drives the main test in both directions, from phase to name
 * and from name back to phase. Two smaller tests hold the exact matching of names and the
 * comparison of phases.
 */
#include "records/JobPhase.h"

#include <gtest/gtest.h>

#include <string>

using kv::JobPhase;

TEST(JobPhase, OrderNamesLabelsAndTerminal) {
  struct Row {
    std::string name;
    std::string label;
    bool terminal;
  } rows[] = {
      {"awaitingDocument", "Dokument wird erstellt", false},
      {"queued", "Lokal gespeichert", false},
      {"atRelay", "Sicher übertragen · wartet auf das Ziel", false},
      {"received", "Am Ziel gespeichert", false},
      {"creating", "An Drucksystem übergeben", false},
      {"created", "An Drucksystem übergeben", false},
      {"sending", "An Drucksystem übergeben", false},
      {"submitted", "In Zielwarteschlange", false},
      {"pending", "In Zielwarteschlange", false},
      {"printing", "Drucksystem verarbeitet", false},
      {"paused", "Wartet / angehalten", false},
      {"completed", "Vom Drucksystem abgeschlossen gemeldet", true},
      {"unconfirmed", "Weitergegeben · Ausgabe unbestätigt", true},
      {"cancelled", "Abgebrochen", true},
      {"failed", "Fehlgeschlagen", true},
      {"uncertain", "Übergabe unklar · bitte prüfen", true},
  };
  auto all = JobPhase::all();
  // A row's index is its expected position, so a new phase needs its row at the same place. The
  // sizes are asserted first because the loop reads both lists with one index.
  ASSERT_EQ(all.size(), std::size(rows));
  for (int i = 0; i < JobPhase::count; ++i) {
    JobPhase phase = all[i];
    EXPECT_EQ(phase.position(), i);
    EXPECT_EQ(kv::toString(phase), rows[i].name);
    EXPECT_EQ(phase.label(), rows[i].label) << rows[i].name;
    EXPECT_EQ(phase.terminal(), rows[i].terminal) << rows[i].name;
    EXPECT_EQ(kv::jobPhaseFromString(rows[i].name), phase);
  }
  // The dots are the middle dot U+00B7 with one blank on each side.
  EXPECT_NE(JobPhase(JobPhase::atRelay).label().find(" \xC2\xB7 "), std::string_view::npos);
}

TEST(JobPhase, FromNameIsExact) {
  EXPECT_EQ(kv::jobPhaseFromString("queued"), JobPhase(JobPhase::queued));
  for (auto text : {"Queued", "queued ", " queued", "QUEUED", "", "atrelay", "unknown"})
    EXPECT_FALSE(kv::jobPhaseFromString(text)) << text;
}

TEST(JobPhase, ComparesByCaseOnly) {
  JobPhase a = JobPhase::creating, b = JobPhase::created;
  // These two share a label, so neither equality nor a lookup may go by the label.
  EXPECT_EQ(a.label(), b.label());
  EXPECT_NE(a, b);
  EXPECT_EQ(a, JobPhase(JobPhase::creating));
  switch (a) {
    case JobPhase::creating:
      break;
    default:
      ADD_FAILURE();
  }
}
