// State reasons to German hints: the rows in their order, case ignored.
#include "printing/PrinterMessages.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

// The list of reasons is searched row by row, not reason by reason. For "paused,media-jam" the
// paper jam row comes before the paused row, so its hint is returned although "paused" is written
// first.
TEST(PrinterMessages, ExplainsTheFirstMatchingRow) {
  struct Case {
    const char* reasons;
    // std::nullopt means that no row matched. An empty string would not compare equal to it.
    std::optional<std::string> hint;
  };
  // Rows with the same hint show that a keyword counts with or without an ending such as -error,
  // -warning or -report. Low and empty supplies stay apart: "toner-low-report" and "toner-empty"
  // give different hints.
  const Case cases[] = {
      {"media-empty-error", "Papier nachfüllen · der Auftrag wartet"},
      {"media-needed", "Papier nachfüllen · der Auftrag wartet"},
      {"MEDIA-JAM-ERROR", "Papierstau beheben · der Auftrag wartet"},
      {"door-open-warning", "Druckerabdeckung schließen"},
      {"cover-open", "Druckerabdeckung schließen"},
      {"marker-supply-empty-error", "Tinte oder Toner nachfüllen"},
      {"toner-empty", "Tinte oder Toner nachfüllen"},
      {"offline-report", "Drucker momentan nicht erreichbar"},
      {"connecting-to-device", "Drucker momentan nicht erreichbar"},
      {"not-connected", "Drucker momentan nicht erreichbar"},
      {"paused", "Drucker ist angehalten"},
      {"sleep", "Drucker im Ruhezustand"},
      {"marker-supply-low-warning", "Tinte oder Toner wird knapp"},
      {"toner-low-report", "Tinte oder Toner wird knapp"},
      {"media-low-report", "Papier wird knapp"},
      // Earlier rows win, wherever their keyword stands in the list.
      {"media-low-report,offline-report", "Drucker momentan nicht erreichbar"},
      {"toner-low-warning,media-empty-error", "Papier nachfüllen · der Auftrag wartet"},
      {"paused,media-jam", "Papierstau beheben · der Auftrag wartet"},
      {"Sleep,Toner-Low", "Drucker im Ruhezustand"},
      {"none", std::nullopt},
      {"", std::nullopt},
      {"cups-insecure-filter-warning,other", std::nullopt},
  };
  for (const auto& c : cases) {
    // The reasons are printed on failure, since the loop gives no other clue to the row.
    EXPECT_EQ(PrinterMessages::explain(c.reasons), c.hint) << c.reasons;
  }
}

}  // namespace
}  // namespace kv
