// German texts of the application model and the program start, kept together
// so the wording can be checked in one place.
#pragma once

namespace kv::AppText {

// Relay health.
inline constexpr const char* notYetChecked = "Noch nicht geprüft";
inline constexpr const char* reachableOverHttps = "Über HTTPS erreichbar";
inline constexpr const char* unexpectedService = "Unerwarteter Dienst";

// Followed by the start's status in decimal and printerBrowserFailedEnd.
inline constexpr const char* printerBrowserFailed =
    "Druckerbrowser des Systems konnte nicht geöffnet werden (";
inline constexpr const char* printerBrowserFailedEnd = ").";

// Followed by the listener's failure.
inline constexpr const char* loopbackListenerFailed = "Lokaler Druckeingang: ";

// User actions.
inline constexpr const char* serviceNotReady = "Der Druckdienst ist noch nicht bereit.";
inline constexpr const char* testConfirmed =
    "Verbindung bestätigt. Die andere App antwortet und kennt den Drucker. Es wurde kein "
    "Druckauftrag erstellt.";
inline constexpr const char* testQueueMissing =
    "Die andere App antwortet, aber ihr lokaler Drucker fehlt. Es wurde kein Druckauftrag "
    "erstellt.";
inline constexpr const char* remotePrinter = "Entfernter Drucker";

// A failure that carries no text of its own.
inline constexpr const char* unknownFailure = "Unbekannter Fehler.";

// Program start.
inline constexpr const char* alreadyRunning = "Kestrovane läuft bereits.\n";

}  // namespace kv::AppText
