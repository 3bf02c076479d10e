// One entry of a native managed registry: a share's grant with the name to show
// and the public key the grant must verify against.
#pragma once

#include <cstdint>
#include <string>

#include "base/Bytes.h"
#include "base/Json.h"
#include "records/CheckFailure.h"
#include "records/NativeDestinationGrant.h"

namespace kv {

// The failures of a registry and its entries (NativeManagedRegistry::Failure).
enum class NativeManagedFailure {
  schema,     // a shape rule or member set is broken, or a grant does not fit its entry
  time,       // the time or validity is unusable, or the registry is from the future
  oversized,  // the JSON form exceeds NativeManagedRegistry::maximumBytes
  duplicate,  // two entries name the same room
};
const char* failureName(NativeManagedFailure failure);

struct NativeManagedRecord {
  using Failure = NativeManagedFailure;
  using Error = CheckFailure<Failure>;

  static constexpr std::size_t maximumDisplayNameBytes = 120;

  std::string room;
  std::string displayName;
  Bytes receiverSigningPublicKey;  // raw Ed25519, 32 bytes
  std::int64_t revision = 0;
  double publishedAt = 0;
  NativeDestinationGrant grant;

  // Makes an entry and runs its shape check; throws Error(schema).
  NativeManagedRecord(std::string room, std::string displayName, Bytes receiverSigningPublicKey,
                      std::int64_t revision, double publishedAt, NativeDestinationGrant grant);

  // The entry's own rules; the grant is checked by reading and verifying it.
  void validateShape() const;
  // No control or format character and nothing that reads as "scheme://".
  static bool acceptableDisplayName(std::string_view name);

  Json toJson() const;
  // Strict: exactly the six members (else Error(schema)), then the members, then
  // the shape check.
  static NativeManagedRecord read(const JsonReader& reader);
  static NativeManagedRecord fromJson(const Json& json) { return read(JsonReader(json)); }

  friend bool operator==(const NativeManagedRecord&, const NativeManagedRecord&) = default;
};

}  // namespace kv
