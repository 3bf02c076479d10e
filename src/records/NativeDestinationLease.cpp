/*
 * Checks that a lease has exactly one accepted spelling, belongs to a given room and revision, and
 * fits the given times. The public constructor and the JSON reader both end in validateShape, so
 * neither hands out a malformed lease. The fields stay public and can change afterwards, which is
 * why validate starts with the shape again. Each check throws at the first broken rule, and later
 * checks rely on earlier ones: the route check, for one, needs a peerID already known to be
 * canonical.
 */
#include "records/NativeDestinationLease.h"

#include <charconv>
#include <cmath>

#include "base/Base64.h"
#include "base/Url.h"
#include "base/Uuid.h"
#include "records/ExactMembers.h"

namespace kv {

namespace {

using Failure = NativeDestinationLease::Failure;

[[noreturn]] void fail(Failure failure) {
  throw NativeDestinationLease::Error(failure);
}

// The origin and route limits are rough bounds applied before parsing; the tighter limit on both
// together is tested at the end of checkRoute.
constexpr std::size_t maximumOriginBytes = 280;
constexpr std::size_t maximumRouteBytes = 200;
constexpr std::size_t maximumURLBytes = 255;
constexpr std::size_t maximumHostBytes = 253;
constexpr std::size_t maximumLabelBytes = 63;
// 32 bytes are 256 bits; at 6 bits a character that takes 43 characters, with 2 bits left over.
constexpr std::size_t tokenBytes = 43;
constexpr std::string_view routePrefix = "/native-ipp/v1/";
constexpr std::string_view routeSuffix = "/ipp/print";

bool isLowerAlphanumeric(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// The whole label must be consumed: "10" is a number, while "10a" stops at the letter and is not.
// from_chars would also take a leading minus, but checkHost rejects such labels before calling
// this.
bool isDecimalNumber(std::string_view label) {
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(label.data(), label.data() + label.size(), value);
  return error == std::errc() && end == label.data() + label.size();
}

// An upper-case letter fails the character rule here (and the comparison with
// the canonical origin, as the URL parser lowers the host).
void checkHost(std::string_view host) {
  if (host.find('.') == std::string_view::npos || host.ends_with(".local")) fail(Failure::schema);
  // ^[a-z0-9](?:[a-z0-9.-]*[a-z0-9])?$
  if (host.empty() || host.size() > maximumHostBytes) fail(Failure::schema);
  // front and back are defined only because the empty host was rejected above.
  if (!isLowerAlphanumeric(host.front()) || !isLowerAlphanumeric(host.back())) {
    fail(Failure::schema);
  }
  for (char c : host) {
    if (!isLowerAlphanumeric(c) && c != '.' && c != '-') fail(Failure::schema);
  }
  bool allNumeric = true;
  std::size_t start = 0;
  while (true) {
    auto dot = host.find('.', start);
    auto label =
        host.substr(start, dot == std::string_view::npos ? host.size() - start : dot - start);
    // The empty test comes first, as front and back need at least one character.
    if (label.empty() || label.size() > maximumLabelBytes || label.front() == '-' ||
        label.back() == '-') {
      fail(Failure::schema);
    }
    if (!isDecimalNumber(label)) allNumeric = false;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // A dotted IPv4 address (or anything like it) is not a DNS name.
  if (allNumeric) fail(Failure::schema);
}

void checkOrigin(const std::string& origin) {
  auto url = Url::parse(origin);
  // The port has to be written out; no default is filled in for an origin without one.
  if (!url || !url->hasAuthority || url->host.empty() || !url->port) fail(Failure::schema);
  checkHost(url->host);
  if (*url->port < 1) fail(Failure::schema);
  // Only the one spelling: no other scheme, user, path, query or fragment, no
  // upper case and no leading zeros in the port.
  std::string canonical = "ipps://";
  canonical += url->host;
  canonical += ':';
  canonical += std::to_string(*url->port);
  if (origin != canonical) fail(Failure::schema);
}

bool isTokenCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

void checkRoute(const NativeDestinationLease& lease) {
  std::string prefix;
  prefix.reserve(routePrefix.size() + lease.peerID.size() + 1);
  // With peerID in the prefix, a route made for another peer does not match.
  prefix.append(routePrefix).append(lease.peerID).append("/");
  const std::string& route = lease.route;
  // The length test stops prefix and suffix from sharing a slash. With a 36-character peerID they
  // take 52 and 10 bytes; a route without a token, ending in peerID and "/ipp/print", has 61, yet
  // starts and ends correctly. The subtraction below would then wrap around.
  if (route.size() < prefix.size() + routeSuffix.size() || !route.starts_with(prefix) ||
      !route.ends_with(routeSuffix)) {
    fail(Failure::schema);
  }
  auto token = std::string_view(route).substr(prefix.size(),
                                              route.size() - prefix.size() - routeSuffix.size());
  if (token.size() != tokenBytes) fail(Failure::schema);
  // Limits the alphabet before decoding, so the result does not depend on what else the decoder
  // might accept, such as padding.
  for (char c : token) {
    if (!isTokenCharacter(c)) fail(Failure::schema);
  }
  auto decoded = base64UrlDecode(token);
  if (!decoded || decoded->size() != 32) fail(Failure::schema);
  // Only the one canonical spelling of the 32 bytes is accepted: a last
  // character with stray low bits would name the same token twice.
  if (base64UrlEncode(*decoded) != token) fail(Failure::schema);
  // A route that gets this far has 105 bytes: 15 + 36 + 1 + 43 + 10. That leaves 150 for the
  // origin, so with a three-digit port the host can have at most 139, well below maximumHostBytes.
  if (lease.origin.size() + route.size() > maximumURLBytes) fail(Failure::schema);
}

}  // namespace

const char* failureName(NativeDestinationLease::Failure failure) {
  switch (failure) {
    case Failure::schema:
      return "native destination lease: schema";
    case Failure::binding:
      return "native destination lease: binding";
    case Failure::expiry:
      return "native destination lease: expiry";
  }
  return "native destination lease";
}

NativeDestinationLease::NativeDestinationLease(std::string shareID, std::string receiverID,
                                               std::string peerID, std::string origin,
                                               std::string route, double expiresAt,
                                               std::int64_t capabilityRevision, bool revoked)
    : shareID(std::move(shareID)),
      receiverID(std::move(receiverID)),
      peerID(std::move(peerID)),
      origin(std::move(origin)),
      route(std::move(route)),
      expiresAt(expiresAt),
      capabilityRevision(capabilityRevision),
      revoked(revoked) {
  // Runs once all members are set, because it reads them rather than the moved-from parameters.
  validateShape();
}

bool NativeDestinationLease::canonicalUUID(std::string_view text) {
  return isCanonicalUuid(text);
}

void NativeDestinationLease::validateShape() const {
  // The default revision 0 fails here, so a lease must be given a revision of 1 or more.
  if (version != 1 || !readOnly || transport != fixedTransport || capabilityRevision < 1) {
    fail(Failure::schema);
  }
  if (!canonicalUUID(shareID) || !canonicalUUID(receiverID) || !canonicalUUID(peerID)) {
    fail(Failure::schema);
  }
  // Infinity would pass the comparison alone, hence the separate finite test.
  if (!std::isfinite(expiresAt) || !(expiresAt > 0)) fail(Failure::schema);
  // Bounded before any parsing, so a long text costs nothing.
  if (origin.size() > maximumOriginBytes || route.size() > maximumRouteBytes) {
    fail(Failure::schema);
  }
  checkOrigin(origin);
  checkRoute(*this);
}

void NativeDestinationLease::validate(std::string_view room, std::int64_t revision,
                                      double publishedAt, double now) const {
  validateShape();
  // shareID and peerID must both equal the room, the same condition signingBytes sets before
  // signing.
  if (!canonicalUUID(room) || shareID != room || peerID != room || revision < 1 ||
      capabilityRevision != revision) {
    fail(Failure::binding);
  }
  // These limits hold for revoked leases too. With now at 1000, publishedAt may be up to 1060, and
  // expiresAt at most publishedAt plus 604800.
  if (!std::isfinite(now) || !std::isfinite(publishedAt) || !(publishedAt >= 0) ||
      !(publishedAt <= now + clockSkew) || !(expiresAt <= publishedAt + maximumLifetime)) {
    fail(Failure::expiry);
  }
  // A withdrawal stays valid to publish whatever its expiry, so that the peer
  // learns of it.
  if (revoked) return;
  // The end is exclusive: at now == expiresAt the lease is over. The second test matters when the
  // publication lies ahead of the clock: with now 1000, publishedAt 1050 and expiresAt 1020, only
  // that one fails.
  if (!(now < expiresAt) || !(publishedAt < expiresAt)) fail(Failure::expiry);
}

// The members must match the list in read exactly; one added only here would make read reject this
// output.
Json NativeDestinationLease::toJson() const {
  return JsonWriter()
      .set("version", version)
      .set("shareID", shareID)
      .set("receiverID", receiverID)
      .set("peerID", peerID)
      .set("origin", origin)
      .set("route", route)
      .set("expiresAt", expiresAt)
      .set("readOnly", readOnly)
      .set("transport", transport)
      .set("capabilityRevision", capabilityRevision)
      .set("revoked", revoked)
      .json();
}

NativeDestinationLease NativeDestinationLease::read(const JsonReader& reader) {
  if (!hasExactMembers(reader.json(),
                       {"version", "shareID", "receiverID", "peerID", "origin", "route",
                        "expiresAt", "readOnly", "transport", "capabilityRevision", "revoked"})) {
    fail(Failure::schema);
  }
  // Starts as an invalid lease that must not leave this function before validateShape. version,
  // readOnly and transport are taken from the input as well, so a differing value is rejected
  // rather than replaced by the default.
  NativeDestinationLease lease;
  lease.version = reader.requiredInt<std::int64_t>("version");
  lease.shareID = reader.required<std::string>("shareID");
  lease.receiverID = reader.required<std::string>("receiverID");
  lease.peerID = reader.required<std::string>("peerID");
  lease.origin = reader.required<std::string>("origin");
  lease.route = reader.required<std::string>("route");
  lease.expiresAt = reader.required<double>("expiresAt");
  lease.readOnly = reader.required<bool>("readOnly");
  lease.transport = reader.required<std::string>("transport");
  lease.capabilityRevision = reader.requiredInt<std::int64_t>("capabilityRevision");
  lease.revoked = reader.required<bool>("revoked");
  lease.validateShape();
  return lease;
}

}  // namespace kv
