// Texts of the relay client's own errors, kept together so the wording can be
// checked in one place.
#pragma once

namespace kv::RelayText {

inline constexpr const char* invalidReply = "Ungültige Antwort.";
// The detail of a refusal whose reply gives no explanation of its own.
inline constexpr const char* requestFailed = "Anfrage fehlgeschlagen";
// A bearer token that cannot travel in an HTTP header.
inline constexpr const char* invalidToken = "Ungültiges Zugangstoken.";
// A room id that is not a UUID never becomes a path piece.
inline constexpr const char* invalidRoom = "Ungültige Raumkennung.";

// Network failures, by URL-loading code.
inline constexpr const char* timedOut = "Zeitüberschreitung der Anfrage.";
inline constexpr const char* hostNotFound = "Der Server wurde nicht gefunden.";
inline constexpr const char* cannotConnect = "Verbindung zum Server nicht möglich.";
inline constexpr const char* connectionLost = "Die Netzwerkverbindung wurde unterbrochen.";
inline constexpr const char* lookupFailed = "Die Namensauflösung ist fehlgeschlagen.";
inline constexpr const char* offline = "Keine Verbindung zum Internet.";
inline constexpr const char* secureConnectionFailed =
    "Eine sichere Verbindung zum Server ist nicht möglich.";
inline constexpr const char* cancelled = "Anfrage abgebrochen.";
inline constexpr const char* badUrl = "Ungültige Adresse.";
inline constexpr const char* networkFailure = "Netzwerkfehler.";

}  // namespace kv::RelayText
