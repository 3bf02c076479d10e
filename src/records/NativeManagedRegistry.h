// A short-lived, size-bounded, signed list of native destinations for several
// shares at once. Each entry's grant must verify against the entry's key; the
// verified entries come back as descriptors for display.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/Bytes.h"
#include "base/Json.h"
#include "records/NativeManagedRecord.h"

namespace kv {

// One verified entry, for display.
struct NativeManagedDescriptor {
  std::string room;
  std::string displayName;
  std::string url;  // the lease's origin followed by its route

  Json toJson() const;
  // All three members required; unknown members are ignored.
  static NativeManagedDescriptor read(const JsonReader& reader);
  static NativeManagedDescriptor fromJson(const Json& json) { return read(JsonReader(json)); }
  friend bool operator==(const NativeManagedDescriptor&, const NativeManagedDescriptor&) = default;
};

struct NativeManagedRegistry {
  using Failure = NativeManagedFailure;
  using Error = CheckFailure<Failure>;

  static constexpr std::size_t maximumBytes = 131072;  // of the JSON form
  static constexpr double maximumValidity = 300;       // seconds
  static constexpr std::size_t maximumEntries = 32;

  std::int64_t version = 1;
  double createdAt = 0;
  double validUntil = 0;
  std::vector<NativeManagedRecord> entries;

  // Valid from now for validity seconds (0 < validity <= 300); throws Error
  // (time, schema or duplicate).
  NativeManagedRegistry(std::vector<NativeManagedRecord> entries, double now, double validity);

  void validateShape() const;

  // Compact JSON with member names sorted at every depth, checked by reading it
  // back with verifiedDescriptors at now.
  Bytes encoded(double now) const;

  // Reads registry bytes and verifies every entry's signature; returns the
  // entries that are neither revoked nor expired, sorted by room. One bad entry
  // fails the whole call; read at or after validUntil, the list is empty.
  static std::vector<NativeManagedDescriptor> verifiedDescriptors(ByteView bytes, double now);

  Json toJson() const;
  // Strict: exactly the four members (else Error(schema)), then the members and
  // every entry, then the shape check.
  static NativeManagedRegistry read(const JsonReader& reader);
  static NativeManagedRegistry fromJson(const Json& json) { return read(JsonReader(json)); }

  friend bool operator==(const NativeManagedRegistry&, const NativeManagedRegistry&) = default;

 private:
  NativeManagedRegistry() = default;
};

}  // namespace kv
