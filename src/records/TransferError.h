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
}  // namespace TransferText

}  // namespace kv
