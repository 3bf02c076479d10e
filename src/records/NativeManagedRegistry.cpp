/*
 * Creates, serialises and verifies a registry of entries. The constructor and read both finish
 * with validateShape, which settles the version, the time window, the number of entries and the
 * uniqueness of rooms. verifiedDescriptors is the path from bytes to displayable entries: size,
 * parse, time window, then signature and lease for each entry. encoded sends its own output down
 * that same path before returning it, so a writer meets the reader's rules first.
 */
#include "records/NativeManagedRegistry.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "records/ExactMembers.h"

namespace kv {

namespace {

using Failure = NativeManagedFailure;

[[noreturn]] void fail(Failure failure) {
  throw NativeManagedRegistry::Error(failure);
}

// How far createdAt and publishedAt may lie after the reader's now.
constexpr double clockSkew = NativeDestinationLease::clockSkew;
constexpr double maximumLeaseLifetime = NativeDestinationLease::maximumLifetime;

}  // namespace

Json NativeManagedDescriptor::toJson() const {
  return JsonWriter().set("room", room).set("displayName", displayName).set("url", url).json();
}

NativeManagedDescriptor NativeManagedDescriptor::read(const JsonReader& reader) {
  NativeManagedDescriptor descriptor;
  descriptor.room = reader.required<std::string>("room");
  descriptor.displayName = reader.required<std::string>("displayName");
  descriptor.url = reader.required<std::string>("url");
  return descriptor;
}

NativeManagedRegistry::NativeManagedRegistry(std::vector<NativeManagedRecord> entries, double now,
                                             double validity) {
  // Checked before the fields are set, so that an unusable argument is reported as time;
  // validateShape would call it schema.
  if (!std::isfinite(now) || !std::isfinite(validity) || !(validity > 0) ||
      !(validity <= maximumValidity)) {
    fail(Failure::time);
  }
  createdAt = now;
  validUntil = now + validity;
  this->entries = std::move(entries);
  // Still needed after the time check: with a huge now such as 1e300, adding 300 seconds rounds
  // back to now, and the empty window fails as schema.
  validateShape();
}

void NativeManagedRegistry::validateShape() const {
  // The window must be longer than zero and at most 300 seconds: from 1000 to 1300 passes, to 1301
  // fails. An empty list of entries is allowed.
  if (version != 1 || entries.size() > maximumEntries || !std::isfinite(createdAt) ||
      !std::isfinite(validUntil) || !(createdAt < validUntil) ||
      !(validUntil - createdAt <= maximumValidity)) {
    fail(Failure::schema);
  }
  // The views point into the entries' own strings, which stay unchanged while the set exists.
  std::set<std::string_view> rooms;
  for (const auto& entry : entries) {
    if (!rooms.insert(entry.room).second) fail(Failure::duplicate);
  }
}

Json NativeManagedRegistry::toJson() const {
  return JsonWriter()
      .set("version", version)
      .set("createdAt", createdAt)
      .set("validUntil", validUntil)
      .setArray("entries", entries, [](const NativeManagedRecord& entry) { return entry.toJson(); })
      .json();
}

NativeManagedRegistry NativeManagedRegistry::read(const JsonReader& reader) {
  if (!hasExactMembers(reader.json(), {"version", "createdAt", "validUntil", "entries"})) {
    fail(Failure::schema);
  }
  // The private default constructor checks nothing, so validateShape has to run once the members
  // are filled.
  NativeManagedRegistry registry;
  registry.version = reader.requiredInt<std::int64_t>("version");
  registry.createdAt = reader.required<double>("createdAt");
  registry.validUntil = reader.required<double>("validUntil");
  registry.entries = reader.requiredArray(
      "entries", [](JsonReader& item) { return NativeManagedRecord::read(item); });
  registry.validateShape();
  return registry;
}

Bytes NativeManagedRegistry::encoded(double now) const {
  // The JSON objects keep their members in sorted order, so the text has its
  // member names sorted at every depth.
  auto text = dumpJson(toJson());
  if (text.size() > maximumBytes) fail(Failure::oversized);
  Bytes bytes = toBytes(text);
  // The returned list is dropped; the call is made for the errors it throws.
  verifiedDescriptors(bytes, now);
  return bytes;
}

std::vector<NativeManagedDescriptor> NativeManagedRegistry::verifiedDescriptors(ByteView bytes,
                                                                                double now) {
  // Comes before parsing, so oversized input costs no parsing work.
  if (bytes.size() > maximumBytes) fail(Failure::oversized);
  if (!std::isfinite(now)) fail(Failure::time);
  auto registry = fromJson(parseJson(toString(bytes)));
  if (registry.createdAt > now + clockSkew) fail(Failure::time);
  // The end is exclusive: at now == validUntil the registry has already expired, which gives an
  // empty list and not an error.
  if (!(now < registry.validUntil)) return {};

  std::vector<NativeManagedDescriptor> descriptors;
  for (const auto& entry : registry.entries) {
    const auto& lease = entry.grant.payload;
    // Every signature must hold, even that of an entry that is dropped below.
    entry.grant.verifySignature(entry.receiverSigningPublicKey, entry.room);
    // Runs before revoked and expired leases are skipped, so such an entry also fails the whole
    // call when it contradicts its lease. The negated comparisons refuse a NaN as well.
    if (lease.capabilityRevision != entry.revision || !(entry.publishedAt >= 0) ||
        !(entry.publishedAt <= now + clockSkew) ||
        !(lease.expiresAt <= entry.publishedAt + maximumLeaseLifetime)) {
      fail(Failure::schema);
    }
    // A lease that expires exactly at now counts as expired. Only live leases go on to validate.
    if (lease.revoked || !(lease.expiresAt > now)) continue;
    lease.validate(entry.room, entry.revision, entry.publishedAt, now);
    descriptors.push_back({entry.room, entry.displayName, lease.destinationURL()});
  }
  std::stable_sort(descriptors.begin(), descriptors.end(),
                   [](const auto& a, const auto& b) { return a.room < b.room; });
  return descriptors;
}

}  // namespace kv
