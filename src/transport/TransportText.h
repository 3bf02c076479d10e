// Texts of the errors raised by the relay and direct transports, kept together
// so the wording can be checked in one place.
#pragma once

namespace kv::TransportText {

// A remote session description that cannot be applied.
inline constexpr const char* invalidSetup = "Ungültiger Verbindungsaufbau.";

}  // namespace kv::TransportText
