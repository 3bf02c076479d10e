// Every text the relay answers in its error replies, in one place.
#pragma once

namespace kv::relay::texts {

// These are inline constexpr pointers, so each source file that includes the header shares one
// object per name instead of holding its own copy. The umlauts take more than one byte each in
// UTF-8, so a text's byte length exceeds its letter count: "für" has three letters but four bytes.
inline constexpr const char* badRequest = "Ungültige Anfrage.";
inline constexpr const char* lengthRequired = "Länge des Inhalts fehlt.";
inline constexpr const char* bodyTooLarge = "Inhalt ist zu groß.";
inline constexpr const char* requestTimeout = "Zeitüberschreitung der Anfrage.";
inline constexpr const char* unknownPath = "Unbekannter Pfad.";
inline constexpr const char* methodNotAllowed = "Methode nicht erlaubt.";
inline constexpr const char* internalError = "Interner Fehler.";

// RequestVerifier::check also answers with this when the authorization header uses a scheme other
// than Bearer. An empty bearer token does not count as missing: its hash goes into the signed text
// like that of a filled one.
inline constexpr const char* credentialsMissing = "Zugangsdaten fehlen.";
inline constexpr const char* signatureMissing = "Signatur fehlt.";
// Covers malformed fields as well as a failed Ed25519 check: a key that does not decode to 32
// bytes, a signature that is not 64, an unparsable time or a nonce that is no UUID all end here,
// so the reply does not tell the client which one it was.
inline constexpr const char* signatureInvalid = "Signatur ist ungültig.";
// Tested before the signature, so a body changed on the way yields this text and not
// signatureInvalid.
inline constexpr const char* bodyHashMismatch = "Prüfsumme des Inhalts stimmt nicht.";
inline constexpr const char* timeOutsideWindow =
    "Anfragezeit liegt außerhalb des erlaubten Fensters.";
// Comes from RequestVerifier::remember, not from check, so a request must already have passed the
// time and signature tests to receive it.
inline constexpr const char* nonceReused = "Anfrage wurde bereits verwendet.";

inline constexpr const char* enrollmentRefused = "Registrierungstoken ist ungültig.";
inline constexpr const char* deviceNotEnrolled = "Gerät ist nicht registriert.";

inline constexpr const char* roomNotFound = "Raum nicht gefunden.";
inline constexpr const char* accessDenied = "Zugriff verweigert.";
inline constexpr const char* wrongRole = "Aufruf ist für diese Rolle nicht erlaubt.";
inline constexpr const char* tokenNotBound = "Token ist nicht gebunden.";
inline constexpr const char* tokenBoundElsewhere = "Token ist an ein anderes Gerät gebunden.";

inline constexpr const char* invitationInvalid = "Einladung ist ungültig.";
inline constexpr const char* invitationUsed = "Einladung wurde bereits verwendet.";
inline constexpr const char* invitationExpired = "Einladung ist abgelaufen.";

inline constexpr const char* invalidRecord = "Ungültige Daten.";
inline constexpr const char* invalidId = "Ungültige Kennung.";

inline constexpr const char* jobNotFound = "Auftrag nicht gefunden.";
inline constexpr const char* jobIdInUse = "Auftragskennung bereits verwendet.";
inline constexpr const char* jobExpired = "Übertragung abgelaufen.";
inline constexpr const char* invalidBlock = "Ungültiger Datenblock.";
inline constexpr const char* invalidBlockSize = "Ungültige Blockgröße.";
inline constexpr const char* conflictingBlock = "Widersprüchlicher Datenblock.";
inline constexpr const char* blocksMissing = "Datenblöcke fehlen.";
inline constexpr const char* jobNotReady = "Auftrag ist noch nicht bereit.";
inline constexpr const char* jobConsumed = "Auftrag wurde bereits abgeholt.";
inline constexpr const char* blockGone = "Datenblock ist nicht mehr vorhanden.";

inline constexpr const char* noTestPending = "Kein Verbindungstest ausstehend.";
inline constexpr const char* testNotFound = "Verbindungstest nicht gefunden.";

// RequestVerifier sends this with status 503 when the nonce memory has no space left; its other
// refusals carry 401.
inline constexpr const char* relayFull = "Vermittler ist ausgelastet.";
inline constexpr const char* storageFull = "Speicher des Vermittlers ist voll.";
inline constexpr const char* tooManyJobs = "Zu viele Aufträge in diesem Raum.";
inline constexpr const char* tooManyRooms = "Zu viele Räume für dieses Gerät.";
inline constexpr const char* tooManyAttempts = "Zu viele Versuche. Bitte später erneut versuchen.";

inline constexpr const char* injectedFault = "Testfehler.";

}  // namespace kv::relay::texts
