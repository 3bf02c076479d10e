#include "records/NativeDestinationGrant.h"

#include <bit>
#include <cstring>

#include "base/Crypto.h"
#include "records/ExactMembers.h"

namespace kv {

namespace {

constexpr std::string_view domainTag{"Kestrovane/native-v1\0", 21};

void appendUnsigned64(Bytes& out, std::uint64_t value) {
  for (int shift = 56; shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void appendText(Bytes& out, std::string_view text) {
  auto length = static_cast<std::uint32_t>(text.size());
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(length >> shift));
  out.insert(out.end(), text.begin(), text.end());
}

void appendBool(Bytes& out, bool value) {
  out.push_back(value ? 1 : 0);
}

}  // namespace

const char* failureName(NativeDestinationGrant::Failure failure) {
  switch (failure) {
    case NativeDestinationGrant::Failure::schema:
      return "native destination grant: schema";
    case NativeDestinationGrant::Failure::signature:
      return "native destination grant: signature";
  }
  return "native destination grant";
}

NativeDestinationGrant::NativeDestinationGrant(NativeDestinationLease payload, Bytes signature)
    : payload(std::move(payload)), signature(std::move(signature)) {
  if (this->signature.size() != signatureSize) throw Error(Failure::schema);
}

Bytes NativeDestinationGrant::signingBytes(const NativeDestinationLease& lease,
                                           std::string_view room) {
  if (!NativeDestinationLease::canonicalUUID(room) || lease.shareID != room ||
      lease.peerID != room) {
    throw NativeDestinationLease::Error(NativeDestinationLease::Failure::binding);
  }
  Bytes out;
  out.reserve(domainTag.size() + 9 * 4 + 3 * 8 + 2 + room.size() + lease.shareID.size() +
              lease.receiverID.size() + lease.peerID.size() + lease.origin.size() +
              lease.route.size() + lease.transport.size());
  out.insert(out.end(), domainTag.begin(), domainTag.end());
  appendText(out, room);
  appendUnsigned64(out, static_cast<std::uint64_t>(lease.version));
  appendText(out, lease.shareID);
  appendText(out, lease.receiverID);
  appendText(out, lease.peerID);
  appendText(out, lease.origin);
  appendText(out, lease.route);
  appendUnsigned64(out, std::bit_cast<std::uint64_t>(lease.expiresAt));
  appendBool(out, lease.readOnly);
  appendText(out, lease.transport);
  appendUnsigned64(out, static_cast<std::uint64_t>(lease.capabilityRevision));
  appendBool(out, lease.revoked);
  return out;
}

NativeDestinationGrant NativeDestinationGrant::sign(const NativeDestinationLease& lease,
                                                    std::string_view room,
                                                    ByteView receiverPrivateKey) {
  auto key = Ed25519PrivateKey::fromRaw(receiverPrivateKey);
  auto bytes = signingBytes(lease, room);
  return NativeDestinationGrant(lease, key.sign(bytes));
}

void NativeDestinationGrant::verify(ByteView receiverPublicKey, std::string_view room,
                                    std::int64_t revision, double publishedAt, double now) const {
  payload.validate(room, revision, publishedAt, now);
  verifySignature(receiverPublicKey, room);
}

void NativeDestinationGrant::verifySignature(ByteView receiverPublicKey,
                                             std::string_view room) const {
  if (receiverPublicKey.size() != 32) throw Error(Failure::signature);
  auto bytes = signingBytes(payload, room);
  bool valid = false;
  try {
    valid = ed25519Verify(receiverPublicKey, bytes, signature);
  } catch (const CryptoError&) {
    valid = false;  // an unreadable key is a failed verification, nothing more
  }
  if (!valid) throw Error(Failure::signature);
}

Json NativeDestinationGrant::toJson() const {
  return JsonWriter().set("payload", payload.toJson()).set("signature", signature).json();
}

NativeDestinationGrant NativeDestinationGrant::fromJson(const Json& json, const std::string& path) {
  JsonReader reader(json, path);
  if (!hasExactMembers(json, {"payload", "signature"})) throw Error(Failure::schema);
  auto payload = reader.requiredObject("payload", [](JsonReader& sub) {
    return NativeDestinationLease::fromJson(sub.json(), sub.path());
  });
  auto signature = reader.requiredBytes("signature");
  return NativeDestinationGrant(std::move(payload), std::move(signature));
}

}  // namespace kv
