#include "printing/PrinterMessages.h"

#include <array>
#include <utility>

namespace kv::PrinterMessages {

namespace {

struct Row {
  std::array<std::string_view, 3> keywords;  // unused places empty
  const char* hint;
};

// Checked in order: what stops a job comes before warnings.
const std::array<Row, 9> rows = {{
    {{"media-empty", "media-needed"}, "Papier nachfüllen · der Auftrag wartet"},
    {{"media-jam"}, "Papierstau beheben · der Auftrag wartet"},
    {{"door-open", "cover-open"}, "Druckerabdeckung schließen"},
    {{"marker-supply-empty", "toner-empty"}, "Tinte oder Toner nachfüllen"},
    {{"offline", "connecting-to-device", "not-connected"}, "Drucker momentan nicht erreichbar"},
    {{"paused"}, "Drucker ist angehalten"},
    {{"sleep"}, "Drucker im Ruhezustand"},
    {{"marker-supply-low", "toner-low"}, "Tinte oder Toner wird knapp"},
    {{"media-low"}, "Papier wird knapp"},
}};

}  // namespace

std::optional<std::string> explain(std::string_view reasons) {
  // The keywords are ASCII, so ASCII case folding finds every match.
  std::string lower(reasons);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const auto& row : rows) {
    for (auto keyword : row.keywords) {
      if (!keyword.empty() && lower.find(keyword) != std::string::npos)
        return std::string(row.hint);
    }
  }
  return std::nullopt;
}

}  // namespace kv::PrinterMessages
