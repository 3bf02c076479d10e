// German texts of the queue installer and the PPD patcher, kept together so
// the wording can be checked in one place.
#pragma once

namespace kv::PrintingText {

// Connections and their queues.
inline constexpr const char* invalidConnection = "Ungültiger Druckeranschluss.";
inline constexpr const char* portTakenByOtherPrinter =
    "Ein anderer Drucker verwendet bereits diesen Anschluss. Er wurde nicht verändert.";
inline constexpr const char* foreignQueue =
    "Dieser Druckeranschluss gehört nicht zu Kestrovane und wurde nicht verändert.";
inline constexpr const char* toolFailed =
    "Linux konnte den Drucker nicht einrichten. Bitte prüfe, ob dieser Benutzer Drucker "
    "hinzufügen darf, und versuche es erneut.";
inline constexpr const char* attributesMissing = "Druckereigenschaften fehlen.";
inline constexpr const char* setupNotConfirmed =
    "Linux hat die Druckereinrichtung noch nicht bestätigt.";
inline constexpr const char* addPrinterOnce = "Drucker einmalig über das System hinzufügen.";

// The generated printer description.
inline constexpr const char* descriptionRefused =
    "Linux konnte die Druckerbeschreibung nicht erstellen.";
inline constexpr const char* paperSizeNotTaken =
    "Linux konnte das Original-Papierformat nicht übernehmen.";

}  // namespace kv::PrintingText
