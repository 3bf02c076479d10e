// The single test page: a one-page A4 PDF in memory with twelve lines of black
// text in Helvetica (Nimbus Sans through fontconfig, embedded), naming the job
// and the time it was made; and the page count of a PDF, read with qpdf.
//
//   Bytes pdf = TestPage::make(jobID, std::time(nullptr));
//   bool one = TestPage::pageCount(pdf) == 1;
#pragma once

#include <cstddef>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Bytes.h"

namespace kv {

class TestPage {
 public:
  // A4 in points.
  static constexpr double width = 595.28;
  static constexpr double height = 841.89;
  // Where the lines stand: x, the first baseline (from the bottom edge) and
  // the distance between baselines.
  static constexpr double left = 48;
  static constexpr double firstBaseline = 780;
  static constexpr double lineSpacing = 29;

  // The page for the job id as given, stamped with now (UTC). Throws
  // TransferError "Testseite konnte nicht erzeugt werden." when cairo cannot
  // make the document.
  static Bytes make(std::string_view jobID, std::time_t now);
  // The lines as drawn, top to bottom (empty ones included).
  static std::vector<std::string> lines(std::string_view jobID, std::time_t now);
  // "2026-03-01T09:15:00Z".
  static std::string timeText(std::time_t now);

  // The number of pages, or none when the bytes do not open as a PDF.
  static std::optional<std::size_t> pageCount(ByteView pdf);
};

}  // namespace kv
