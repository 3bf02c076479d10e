// The program-wide error that carries one German message; its description is
// exactly that text.
#pragma once

#include <stdexcept>
#include <string>

namespace kv {

struct TransferError : std::runtime_error {
  explicit TransferError(const std::string& message) : std::runtime_error(message) {}
  std::string message() const { return what(); }
};

// Texts of the errors raised by the shared records and rules, kept together so
// the wording can be checked in one place.
namespace TransferText {
inline constexpr const char* invalidPrintOptions = "Ungültige Druckeinstellungen.";
inline constexpr const char* invalidInvitation = "Ungültiger Verbindungscode.";
inline constexpr const char* invitationInvalidOrExpired =
    "Verbindungscode ist ungültig oder abgelaufen.";
inline constexpr const char* relayNeedsHttps =
    "Der Vermittler benötigt HTTPS. HTTP ist nur für lokale Tests erlaubt.";
inline constexpr const char* invalidDisplayName =
    "Bitte einen Namen mit 1 bis 120 Zeichen ohne Zeilenumbrüche eingeben.";
// Sealed envelope.
inline constexpr const char* invalidDeviceKey = "Ungültiger Geräteschlüssel.";
inline constexpr const char* invalidSealedMessage = "Ungültige verschlüsselte Nachricht.";
// Document manifest and block store.
inline constexpr const char* documentSizeRefused = "Dokument ist leer oder größer als 1 GB.";
inline constexpr const char* unsupportedFormat = "Nicht unterstütztes Druckformat.";
inline constexpr const char* formatMismatch = "Druckformat und Dokument stimmen nicht überein.";
inline constexpr const char* documentChanged = "Dokument wurde während der Übergabe verändert.";
inline constexpr const char* invalidBlock = "Ungültiger Datenblock.";
inline constexpr const char* invalidJobID = "Ungültige Auftragskennung.";
inline constexpr const char* invalidBlockSize = "Ungültige Blockgröße.";
inline constexpr const char* invalidManifest = "Ungültiger oder abgelaufener Druckauftrag.";
inline constexpr const char* contradictoryBlock = "Widersprüchlicher Datenblock.";
inline constexpr const char* documentDamaged = "Dokument ist unvollständig oder beschädigt.";
// Job templates and print options from IPP.
inline constexpr const char* tooManySettings = "Zu viele Druckeinstellungen.";
inline constexpr const char* contradictoryCopies = "Widersprüchliche Kopienanzahl.";
inline constexpr const char* contradictorySettings = "Widersprüchliche Druckeinstellungen.";
inline constexpr const char* updateHostApp = "Bitte zuerst die App am Drucker aktualisieren.";
// Followed by the refused value and ".".
inline constexpr const char* unsupportedSetting =
    "Diese Druckeinstellung wird vom Originaldrucker nicht unterstützt: ";
inline constexpr const char* unsupportedOption =
    "Diese Option wird vom Originaldrucker nicht unterstützt: ";
inline constexpr const char* unsupportedResolution = "Diese Auflösung wird nicht unterstützt.";
inline constexpr const char* unsupportedQuality = "Diese Druckqualität wird nicht unterstützt.";
// Secret store, relay provisioning and relay endpoints. The store's texts are
// followed by its status and ").".
inline constexpr const char* secretReadFailed = "Schlüsselbund konnte nicht gelesen werden (";
inline constexpr const char* secretUpdateFailed =
    "Schlüsselbund konnte nicht aktualisiert werden (";
inline constexpr const char* secretAddFailed = "Geräteschlüssel konnten nicht gespeichert werden (";
inline constexpr const char* invalidProvisioning = "Ungültige Einrichtung.";
inline constexpr const char* incompleteProvisioning = "Unvollständige Einrichtung.";
inline constexpr const char* provisioningStored =
    "Kestrovane: interne Einrichtung im Schlüsselbund gespeichert.";
// Followed by the vault file's path and provisioningStoredInFileEnd.
inline constexpr const char* provisioningStoredInFile =
    "Kestrovane: interne Einrichtung in der Datei „";
inline constexpr const char* provisioningStoredInFileEnd = "“ gespeichert.";
inline constexpr const char* provisioningFailed = "Interne Einrichtung fehlgeschlagen: ";
// Followed by the endpoint's id, relayWithoutUrlEnd, the settings key,
// relayWithoutUrlVariable, the environment variable and ").".
inline constexpr const char* relayWithoutUrl = "Für den Vermittler „";
inline constexpr const char* relayWithoutUrlEnd =
    "“ ist keine gültige HTTPS-Adresse eingerichtet. Die Adresse gehört in die Einstellung „";
inline constexpr const char* relayWithoutUrlVariable = "“ (oder die Umgebungsvariable ";
}  // namespace TransferText

}  // namespace kv
