// A native destination granted to the peer of one share: an IPP-over-TLS endpoint
// ("ipps") under a DNS host name whose TLS the receiving station provides. The
// lease states the endpoint, the share it belongs to, the capability revision
// that carries it and its end of validity; signed, it is a NativeDestinationGrant.
//
// All checks are pure functions of their arguments (the time is always given).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/Json.h"
#include "records/CheckFailure.h"

namespace kv {

struct NativeDestinationLease {
  enum class Failure {
    schema,   // a shape rule is broken, or the JSON member set is wrong
    binding,  // not for the given room and capability revision
    expiry,   // the times do not fit the publication time and the current time
  };
  using Error = CheckFailure<Failure>;

  static constexpr std::string_view fixedTransport = "recipient-owned-tls";
  // A lease ends at most this long after the publication that carries it.
  static constexpr double maximumLifetime = 604800;  // 7 days
  // How far a publication may lie ahead of the checking computer's clock.
  static constexpr double clockSkew = 60;

  std::int64_t version = 1;
  std::string shareID;
  std::string receiverID;
  std::string peerID;
  std::string origin;  // "ipps://" host ":" port
  std::string route;   // "/native-ipp/v1/" peerID "/" token(43) "/ipp/print"
  double expiresAt = 0;
  bool readOnly = true;
  std::string transport{fixedTransport};
  std::int64_t capabilityRevision = 0;
  bool revoked = false;

  // Makes a lease with the fixed version, readOnly and transport; throws Error
  // (schema) instead of returning a lease that breaks a shape rule.
  NativeDestinationLease(std::string shareID, std::string receiverID, std::string peerID,
                         std::string origin, std::string route, double expiresAt,
                         std::int64_t capabilityRevision, bool revoked);

  // Throws Error(schema) at the first broken shape rule.
  void validateShape() const;
  // Shape, then binding to room and revision, then time; throws Error.
  void validate(std::string_view room, std::int64_t revision, double publishedAt, double now) const;
  // origin followed by route; defined for leases that passed the shape check.
  std::string destinationURL() const { return origin + route; }

  // Lower-case 8-4-4-4-12 form exactly, as every id here must be.
  static bool canonicalUUID(std::string_view text);

  Json toJson() const;
  // Strict: exactly the eleven members (else Error(schema)), then typed reads
  // (JsonError), then the shape check.
  static NativeDestinationLease read(const JsonReader& reader);
  static NativeDestinationLease fromJson(const Json& json) { return read(JsonReader(json)); }

  friend bool operator==(const NativeDestinationLease&, const NativeDestinationLease&) = default;

 private:
  NativeDestinationLease() = default;
};

const char* failureName(NativeDestinationLease::Failure failure);

}  // namespace kv
