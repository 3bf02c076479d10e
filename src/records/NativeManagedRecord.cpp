/*
 * Builds, checks and converts one registry entry to and from JSON. Direct construction and read
 * both end in the constructor, which runs validateShape, so neither hands out an entry that breaks
 * a shape rule. Code that changes a field afterwards has to run the check again itself. The check
 * covers the entry's own fields; whether the grant fits them is decided in
 * NativeManagedRegistry::verifiedDescriptors.
 */
#include "records/NativeManagedRecord.h"

#include <cmath>

#include "base/UnicodeText.h"
#include "base/Utf8.h"
#include "records/ExactMembers.h"

namespace kv {

namespace {

bool isAsciiLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// [A-Za-z0-9+.-]
bool isSchemeCharacter(char c) {
  return isAsciiLetter(c) || (c >= '0' && c <= '9') || c == '+' || c == '.' || c == '-';
}

// True when some part of text matches [A-Za-z][A-Za-z0-9+.-]*:// — that is, some
// "://" is preceded by a run of scheme characters that holds a letter.
bool containsSchemeSeparator(std::string_view text) {
  for (auto at = text.find("://"); at != std::string_view::npos; at = text.find("://", at + 1)) {
    // Walks back from the colon. One letter anywhere in the run is enough, because a match may
    // begin at that letter: "9a+://" matches from the "a".
    for (std::size_t i = at; i > 0 && isSchemeCharacter(text[i - 1]); --i) {
      if (isAsciiLetter(text[i - 1])) return true;
    }
  }
  return false;
}

}  // namespace

const char* failureName(NativeManagedFailure failure) {
  switch (failure) {
    case NativeManagedFailure::schema:
      return "native managed registry: schema";
    case NativeManagedFailure::time:
      return "native managed registry: time";
    case NativeManagedFailure::oversized:
      return "native managed registry: oversized";
    case NativeManagedFailure::duplicate:
      return "native managed registry: duplicate";
  }
  return "native managed registry";
}

NativeManagedRecord::NativeManagedRecord(std::string room, std::string displayName,
                                         Bytes receiverSigningPublicKey, std::int64_t revision,
                                         double publishedAt, NativeDestinationGrant grant)
    : room(std::move(room)),
      displayName(std::move(displayName)),
      receiverSigningPublicKey(std::move(receiverSigningPublicKey)),
      revision(revision),
      publishedAt(publishedAt),
      grant(std::move(grant)) {
  // The parameters have been moved from by now, so the check has to read the members.
  validateShape();
}

bool NativeManagedRecord::acceptableDisplayName(std::string_view name) {
  // Ill-formed UTF-8 has no scalars to check and could not be written as JSON.
  return utf8::isValid(name) && !unicode::hasControlOrFormat(name) &&
         !containsSchemeSeparator(name);
}

void NativeManagedRecord::validateShape() const {
  // The name limit counts bytes, not characters: 120 bytes hold only 60 letters such as "ü". A
  // negative publishedAt passes here and is refused in verifiedDescriptors.
  if (!NativeDestinationLease::canonicalUUID(room) || receiverSigningPublicKey.size() != 32 ||
      revision < 1 || !std::isfinite(publishedAt) || displayName.empty() ||
      displayName.size() > maximumDisplayNameBytes || !acceptableDisplayName(displayName)) {
    throw Error(Failure::schema);
  }
}

// The six names must stay in step with the list in read, which refuses a missing or additional
// member.
Json NativeManagedRecord::toJson() const {
  return JsonWriter()
      .set("room", room)
      .set("displayName", displayName)
      .set("receiverSigningPublicKey", receiverSigningPublicKey)
      .set("revision", revision)
      .set("publishedAt", publishedAt)
      .set("grant", grant.toJson())
      .json();
}

NativeManagedRecord NativeManagedRecord::read(const JsonReader& reader) {
  if (!hasExactMembers(reader.json(), {"room", "displayName", "receiverSigningPublicKey",
                                       "revision", "publishedAt", "grant"})) {
    throw Error(Failure::schema);
  }
  auto room = reader.required<std::string>("room");
  auto displayName = reader.required<std::string>("displayName");
  auto key = reader.requiredBytes("receiverSigningPublicKey");
  auto revision = reader.requiredInt<std::int64_t>("revision");
  auto publishedAt = reader.required<double>("publishedAt");
  auto grant = reader.requiredObject(
      "grant", [](JsonReader& sub) { return NativeDestinationGrant::read(sub); });
  return NativeManagedRecord(std::move(room), std::move(displayName), std::move(key), revision,
                             publishedAt, std::move(grant));
}

}  // namespace kv
