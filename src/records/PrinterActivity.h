// Whether a printer is shown as printing right now: processing, freshly
// observed, and not held up by a blocking reason.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace kv::PrinterActivity {

inline constexpr int processingState = 4;  // IPP printer-state "processing"

inline constexpr std::array<std::string_view, 11> blockingReasons = {
    "offline",    "not-connected", "connecting-to-device", "media-empty", "media-needed",
    "media-jam",  "door-open",     "cover-open",           "paused",      "marker-supply-empty",
    "toner-empty"};

// True when state is processing, observedAt lies from 5 s after now to 15 s
// before it (both ends included), and the lower-cased reasons contain none of
// the blocking reasons. Times are seconds since 1970.
bool isPrinting(int state, std::string_view reasons, std::optional<double> observedAt, double now);

}  // namespace kv::PrinterActivity
