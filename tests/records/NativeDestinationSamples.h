// Sample leases, keys and grants shared by the native-destination tests.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "base/Bytes.h"
#include "base/Crypto.h"
#include "records/NativeDestinationGrant.h"
#include "records/NativeDestinationLease.h"

namespace kv::samples {

// The failure case a check throws as Error, or none when it passes.
template <class Error>
auto failureOf(const std::function<void()>& check)
    -> std::optional<decltype(std::declval<Error>().failure())> {
  try {
    check();
  } catch (const Error& error) {
    return error.failure();
  }
  return std::nullopt;
}

inline const std::string room = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
inline const std::string otherRoom = "6a1f0c9e-2b3d-4e5f-8a7b-9c0d1e2f3a4b";
inline const std::string receiverID = "9b2c1f3e-8d7a-4c6b-a5e4-1f2d3c4b5a69";
inline const std::string origin = "ipps://print.example.org:8631";
// The 32 bytes 0x00..0x1f in base64url.
inline const std::string token = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";
inline constexpr double expiresAt = 1767225600.5;
inline constexpr double publishedAt = 1767225000;

inline std::string routeFor(const std::string& peer, const std::string& tokenText = token) {
  return "/native-ipp/v1/" + peer + "/" + tokenText + "/ipp/print";
}

inline NativeDestinationLease lease(const std::string& share = room, std::int64_t revision = 7,
                                    bool revoked = false, double expires = expiresAt) {
  return NativeDestinationLease(share, receiverID, share, origin, routeFor(share), expires,
                                revision, revoked);
}

// A fixed private key, so failures reproduce.
inline Bytes privateKey(std::uint8_t seed = 0x42) {
  Bytes raw(32);
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(seed + i * 7);
  return raw;
}

inline Bytes publicKey(std::uint8_t seed = 0x42) {
  return Ed25519PrivateKey::fromRaw(privateKey(seed)).publicKey();
}

}  // namespace kv::samples
