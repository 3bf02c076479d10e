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

// Printer listing and usage; followed by the system's reason and ").".
inline constexpr const char* listingNotWritten =
    "Die Druckerliste konnte nicht ausgegeben werden (";
inline constexpr const char* usageNotWritten = "Der Hilfetext konnte nicht ausgegeben werden (";

// Program start.
inline constexpr const char* alreadyRunning = "Kestrovane läuft bereits.\n";
inline constexpr const char* displayUnreachable =
    "Die Anzeige ist nicht erreichbar; Kestrovane läuft ohne Oberfläche.\n";
// Followed by why (the lock's failure, no home folder, a folder that cannot
// be made, the engine's failure).
inline constexpr const char* cannotStart = "Kestrovane kann nicht starten: ";
// Followed by the lock file's path, instanceLockFailedEnd, the system's
// reason and ").".
inline constexpr const char* instanceLockFailed = "Die Sperrdatei „";
inline constexpr const char* instanceLockFailedEnd = "“ lässt sich nicht anlegen oder sperren (";

}  // namespace kv::AppText
