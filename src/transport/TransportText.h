// Texts of the errors raised by the relay and direct transports, kept together
// so the wording can be checked in one place.
#pragma once

namespace kv::TransportText {

// A remote session description that cannot be applied.
inline constexpr const char* invalidSetup = "Ungültiger Verbindungsaufbau.";

// Direct transport: setting up the channel.
inline constexpr const char* directUnavailable = "Direktverbindung nicht verfügbar.";
// Direct transport: sending a job.
inline constexpr const char* directNotAnswering = "Direktverbindung antwortet nicht.";
inline constexpr const char* directInterrupted = "Direktverbindung unterbrochen.";
inline constexpr const char* directAckMissing = "Direkte Empfangsbestätigung fehlt.";
inline constexpr const char* directRefused = "Direkte Übergabe abgelehnt.";
inline constexpr const char* invalidMessage = "Ungültige Nachricht.";
// Direct transport: receiving a job (host, sent back in "error" replies).
inline constexpr const char* invalidAnnouncement = "Ungültige Ankündigung.";
inline constexpr const char* invalidFragments = "Ungültige Fragmentfolge.";

}  // namespace kv::TransportText
