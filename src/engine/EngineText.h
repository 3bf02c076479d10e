// The print engine's texts in one table, grouped by the concern that raises
// them, so the wording can be checked in one place. Texts of the shared records
// (TransferText) are used from there. The status messages of the loopback IPP
// printer are English where CUPS shows them as they are.
#pragma once

namespace kv::EngineText {

// Job store and phases.
inline constexpr const char* invalidJobStore = "Ungültiger lokaler Auftragsspeicher.";
inline constexpr const char* jobMissingLocally = "Auftrag fehlt im lokalen Speicher.";
// Followed by the file's path, jobFileInvalidEnd, the decoding error and ").".
inline constexpr const char* jobFileInvalid = "Die Auftragsdatei „";
// The quotation mark opened at the end of jobFileInvalid closes here, and the parenthesis opened
// here is closed by the caller, so the two pieces have to be reworded together.
inline constexpr const char* jobFileInvalidEnd = "“ ist ungültig (";

// Tick. A failure that is not an exception of ours keeps this text.
inline constexpr const char* unknownFailure = "Unbekannter Fehler.";

// Connection management.
inline constexpr const char* printerNoLongerConnected = "Der Drucker ist nicht mehr verbunden.";
// Thrown by revoke for a peer's connection before the relay is asked anything. removeConnection
// accepts both roles, but marks a room deletion as pending only for a host.
inline constexpr const char* revokeOnSharingComputer =
    "Widerruf erfolgt auf dem freigebenden Computer.";
// setPrintingEnabled throws this for an unknown id, a joined printer and a removed share alike,
// because its search wants an entry that is both host and not revoked.
inline constexpr const char* noOwnShare = "Keine eigene Druckerfreigabe.";
// removeConnection picks this text once an upload was attempted, a native job id is known or the
// phase counts as handed off. It must not promise that nothing prints, and it says that tracking
// ends because a removed connection gets no further pass.
inline constexpr const char* removedJobUncertain =
    "Drucker entfernt. Ein bereits übergebener Auftrag kann weitergedruckt werden; der Status "
    "wird nicht mehr verfolgt.";
// The counterpart when none of those three signs is present: a job with no attempted upload, no
// native job id and a phase before the hand-over can be called cancelled outright.
inline constexpr const char* removedJobCancelled = "Drucker entfernt; lokaler Auftrag abgebrochen.";

// Peer job intake.
inline constexpr const char* noActivePeerConnection = "Keine aktive Verbindung zum Zieldrucker.";
inline constexpr const char* printerNotReady =
    "Der Drucker ist noch nicht bereit oder die Druckausgabe ist gesperrt.";
inline constexpr const char* localQueueFull = "Lokale Warteschlange voll.";
inline constexpr const char* jobIDInvalidOrUsed =
    "Auftragskennung ungültig oder bereits verwendet.";
inline constexpr const char* jobExpectsNoDocument = "Auftrag erwartet keine Dokumentdaten.";
inline constexpr const char* jobWasCancelled = "Auftrag wurde abgebrochen.";
inline constexpr const char* jobCannotBeCancelled =
    "Dieser Auftrag kann nicht mehr abgebrochen werden.";
inline constexpr const char* cancelledLocally = "Lokal abgebrochen.";
inline constexpr const char* documentLostAtRestart =
    "Programm wurde beendet, bevor das Dokument ankam. Bitte erneut senden.";
// endOverdueDocuments passes this with a cutoff of now minus documentWait: at time 10000 with a
// wait of 600, the cutoff is 9400. Unlike documentLostAtRestart it blames lateness, not a program
// end.
inline constexpr const char* documentNeverArrived =
    "Dokument ist nicht rechtzeitig angekommen. Bitte erneut senden.";

// Peer pass.
inline constexpr const char* invalidPrinterInformation = "Ungültige Druckerinformationen.";
inline constexpr const char* oldJobNotResent =
    "Alter Auftrag kann nicht automatisch erneut übertragen werden.";
inline constexpr const char* cancelStoredNothingAtRelay =
    "Abbruch lokal gespeichert; keine Daten beim Vermittler vorhanden.";
inline constexpr const char* transferExpired =
    "Übertragung abgelaufen. Bitte bei Bedarf erneut senden.";
inline constexpr const char* invalidStatusRevision = "Ungültige Statusversion.";

// Host pass.
inline constexpr const char* noLocalQueue = "Kein lokaler Zieldrucker.";
inline constexpr const char* invalidCancellation = "Ungültiger Abbruch.";
inline constexpr const char* cancelledBeforeHandOver = "Vor Übergabe abgebrochen.";

// Host receiving and status reports.
inline constexpr const char* shareNotActive = "Freigabe nicht aktiv.";
inline constexpr const char* printingLocked = "Druckausgabe ist gesperrt.";
inline constexpr const char* jobIDAlreadyUsed = "Auftragskennung bereits verwendet.";
inline constexpr const char* jobReceivesNoData = "Auftrag empfängt keine Daten.";
inline constexpr const char* jobMissing = "Auftrag fehlt.";
inline constexpr const char* noActiveShare = "Keine aktive Freigabe.";

// Host printing.
inline constexpr const char* creationUnconfirmed =
    "Auftragserstellung wurde nicht bestätigt. Kein automatischer Neudruck.";
inline constexpr const char* recoveredJob =
    "Wiederhergestellter Auftrag: Dokumentübergabe bitte prüfen.";
// A job is saved in creating before CUPS is asked to create it, so after a crash in between nobody
// can tell from the saved phase whether CUPS has the job. Printing again on its own could give a
// second copy, which the text rules out.
inline constexpr const char* crashDuringCreation =
    "Absturz während Auftragserstellung; kein automatischer Neudruck.";
inline constexpr const char* interruptedHandOver =
    "Unterbrechung während Dokumentübergabe. Kein automatischer Neudruck.";
inline constexpr const char* jobDataMissing = "Auftragsdaten fehlen.";
inline constexpr const char* oldJobNotReprinted =
    "Alter Auftrag wird nicht automatisch erneut gedruckt.";
// Asks the user to send again, unlike the neighbouring texts that only rule out an automatic
// reprint: here the data failed its check, there the hand-over has an unclear outcome.
inline constexpr const char* jobDataUnverified =
    "Auftragsdaten konnten nicht geprüft werden. Bitte erneut senden.";
inline constexpr const char* handOverUnconfirmed =
    "Dokumentübergabe wurde nicht eindeutig bestätigt. Kein automatischer Neudruck.";
// Claims the hand-over only, not that anything came out on paper.
inline constexpr const char* handedToPrintSystem = "An das Ziel-Drucksystem übergeben.";

// Capability publishing.
inline constexpr const char* printerPropertiesUnavailable =
    "Eigenschaften des Zieldruckers nicht verfügbar.";
inline constexpr const char* localPrinterMissing = "Lokaler Zieldrucker fehlt.";

// Loopback IPP printer.
inline constexpr const char* ippPrintingLocked =
    "Druckausgabe ist gesperrt. Verbindungstest bleibt möglich.";
// From here to ippWaitingForCapabilities the texts are English; the two after that are German
// again.
inline constexpr const char* ippOperationNotSupported = "Operation not supported";
inline constexpr const char* ippSingleDocumentOnly = "Only single-document jobs are supported";
inline constexpr const char* ippUnsupportedFormat = "Unsupported document format";
inline constexpr const char* ippWaitingForCapabilities = "Waiting for remote printer capabilities";
inline constexpr const char* jobNumberMissing = "Auftragskennung fehlt.";
inline constexpr const char* defaultJobTitle = "Dokument";

// Connection test.
inline constexpr const char* otherAppNotAnswering =
    "Die andere App hat noch nicht geantwortet. Prüfe, ob sie läuft und mit dem Internet "
    "verbunden ist.";
// Ends testConnection at once when the answer to its own request carries another nonce or a time
// outside testFreshness. The bound is strict: with a window of 120, an answer stamped 1000 and
// read at 1120 is refused. Answers to other request ids do not lead here; polling goes on until
// the deadline.
inline constexpr const char* invalidTestAnswer = "Ungültige Testantwort.";

// Shares and joining.
inline constexpr const char* chooseRealPrinter = "Bitte einen echten lokalen Drucker wählen.";
inline constexpr const char* sharingNotSetUp =
    "Die Freigabefunktion ist auf diesem Computer noch nicht eingerichtet.";
inline constexpr const char* connectionAlreadySetUp = "Diese Verbindung ist bereits eingerichtet.";
inline constexpr const char* connectionExists = "Diese Verbindung existiert bereits.";
inline constexpr const char* tooManyPrinters = "Zu viele verbundene Drucker.";

}  // namespace kv::EngineText
