// Texts of the diagnostic modes, kept together so the wording can be checked in
// one place. Marker lines are built from these; values follow after one space.
#pragma once

#include <system_error>

namespace kv::DiagnosticText {

// --- Failure lines of every mode ---
namespace Failure {
// A mode ended by SIGTERM, SIGINT or SIGHUP: followed by the signal's name and ").".
inline constexpr const char* interrupted = "Diagnose abgebrochen (";
// Data that is not the JSON expected: followed by the member and the fault.
inline constexpr const char* invalidJson = "Ungültige JSON-Daten (";
// A system error: the German text, then the system's own text in parentheses.
struct SystemText {
  std::errc condition;
  const char* text;
};
inline constexpr SystemText systemTexts[] = {
    {std::errc::address_in_use, "Lokaler Anschluss ist bereits belegt"},
    {std::errc::address_not_available, "Lokale Adresse ist nicht verfügbar"},
    {std::errc::permission_denied, "Zugriff verweigert"},
    {std::errc::operation_not_permitted, "Zugriff verweigert"},
    {std::errc::no_such_file_or_directory, "Datei oder Ordner fehlt"},
    {std::errc::is_a_directory, "Pfad ist ein Ordner"},
    {std::errc::not_a_directory, "Pfad ist kein Ordner"},
    {std::errc::file_exists, "Datei besteht bereits"},
    {std::errc::no_space_on_device, "Kein Speicherplatz mehr frei"},
    {std::errc::read_only_file_system, "Datenträger ist schreibgeschützt"},
    {std::errc::bad_file_descriptor, "Ungültiger Dateizugriff"},
    {std::errc::connection_refused, "Verbindung abgelehnt"},
    {std::errc::connection_reset, "Verbindung unterbrochen"},
    {std::errc::broken_pipe, "Verbindung unterbrochen"},
    {std::errc::timed_out, "Zeitüberschreitung"},
    {std::errc::operation_canceled, "Vorgang abgebrochen"},
};
inline constexpr const char* otherSystemError = "Systemfehler";
inline constexpr const char* unknown = "Unbekannter Fehler.";
}  // namespace Failure

// --- Single test page ---
namespace TestPage {
inline constexpr const char* failed = "Einzeltest fehlgeschlagen: ";
inline constexpr const char* alreadyRunning = "Kestrovane läuft bereits.";
inline constexpr const char* invalidID = "Ungültige Testkennung.";
inline constexpr const char* cannotAuthorize =
    "Diese Freigabe kann nicht für den Einzeltest freigegeben werden.";
inline constexpr const char* unfinishedJobs = "Erst vorhandene Aufträge klären.";
inline constexpr const char* notAdmitted =
    "Ziel hat genau diesen Testauftrag noch nicht freigegeben.";
inline constexpr const char* notOnePage = "Testdokument hat nicht genau eine Seite.";
inline constexpr const char* cannotMake = "Testseite konnte nicht erzeugt werden.";
// Lines: marker, job id, then the rest.
inline constexpr const char* authorized = "TEST_JOB_AUTHORIZED ";
inline constexpr const char* authorizedEnd = " · Allgemeine Drucksperre bleibt aktiv";
inline constexpr const char* alreadyExists = "TEST_PAGE_ALREADY_EXISTS ";
inline constexpr const char* alreadyExistsEnd = " · Kein zweiter Auftrag erstellt";
inline constexpr const char* queued = "TEST_PAGE_QUEUED ";
inline constexpr const char* queuedEnd =
    " · 1 Seite, 1 Exemplar, einseitig · Übertragung durch normale App";
inline constexpr const char* jobTitle = "Kestrovane – eine Testseite";
// The page's lines, top to bottom; the job id and the time follow lines 9 and 10.
inline constexpr const char* lines[12] = {
    "KESTROVANE",
    "Eine Testseite aus der Ferne",
    "",
    "Genau eine Seite · ein Exemplar · einseitig",
    "",
    "Über HTTPS verschlüsselt übertragen.",
    "Empfangen und über die Studio-App an den Canon übergeben.",
    "",
    "Auftrag: ",
    "Erstellt: ",
    "",
    "Bitte später den tatsächlichen Ausdruck kontrollieren.",
};
}  // namespace TestPage

// --- Pairing self-test ---
namespace Pairing {
inline constexpr const char* hostReady = "PAIRING_HOST_READY · Druckausgabe gesperrt";
inline constexpr const char* hostStopped = "PAIRING_HOST_STOPPED";
inline constexpr const char* revokeFailed =
    "PAIRING_TEST_REVOKE_FAILED · Testfreigabe muss am Vermittler bereinigt werden";
inline constexpr const char* queueInstalled = "SYSTEM_PRINTER_INSTALLED ";
inline constexpr const char* roundtripPassed =
    "ENCRYPTED_ROUNDTRIP_PASS · Andere App und Druckerzuordnung bestätigt";
inline constexpr const char* printBlocked =
    "PRINT_BLOCK_PASS · IPP Create-Job abgewiesen; keine lokalen Aufträge";
inline constexpr const char* printerNames = "APPKIT_PRINTER_NAMES ";
inline constexpr const char* failed = "PAIRING_TEST_FAILED ";
inline constexpr const char* printerMissing = "Testdrucker fehlt.";
inline constexpr const char* shareNotPaused = "Testfreigabe ist nicht sicher gesperrt.";
inline constexpr const char* targetNotReady = "Testziel ist nicht bereit oder nicht gesperrt.";
inline constexpr const char* blockNotConfirmed = "Drucksperre nicht bestätigt.";
inline constexpr const char* unexpectedJob = "Unerwarteter lokaler Testauftrag.";
inline constexpr const char* shareName = "Canon Studio";
}  // namespace Pairing

// --- Transport probe ---
namespace TransportProbe {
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
}  // namespace TransportProbe

}  // namespace kv::DiagnosticText
