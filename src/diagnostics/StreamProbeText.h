// Texts of the transport probe, kept together so the wording can be checked in
// one place. Marker lines are built from these; values follow after one space.
#pragma once

namespace kv::StreamProbeText {

inline constexpr const char* hostReady =
    "STREAM_HOST_READY · Druckausgabe im Diagnosepfad ausgeschlossen";
inline constexpr const char* hostPassed = "STREAM_HOST_PASS · Keine Druckaufträge erzeugt";
// Followed by the failure's description.
inline constexpr const char* failed = "STREAM_PROBE_FAILED ";

inline constexpr const char* invalidRun = "Ungültiger Diagnoselauf.";
inline constexpr const char* printerMissing = "Diagnosedrucker fehlt.";
inline constexpr const char* hostExpired = "Diagnose am Ziel abgelaufen.";
inline constexpr const char* peerExpired = "Übertragungsprüfung abgelaufen.";
inline constexpr const char* unexpectedNativeJob = "Unerwarteter nativer Auftrag.";

// The share's name and the probe job's title.
inline constexpr const char* title = "Transportprüfung ohne Drucken";

}  // namespace kv::StreamProbeText
