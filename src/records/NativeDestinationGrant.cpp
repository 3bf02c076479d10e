/*
 * Signs a lease and checks the signature over a binary layout that both sides rebuild from the
 * lease fields. sign and verifySignature both go through signingBytes, so any change to the layout
 * invalidates signatures already made. verify runs the lease's own checks before the signature,
 * and read leaves the signature unchecked until one of the verify methods is called.
 */
#include "records/NativeDestinationGrant.h"

#include <bit>
#include <cstring>

#include "base/Crypto.h"
#include "records/ExactMembers.h"

namespace kv {

namespace {

// The length is given because a view made from the literal alone would stop before the zero byte:
// 20 characters plus the zero make 21.
constexpr std::string_view domainTag{"Kestrovane/native-v1\0", 21};

// Writes the signed layout into a buffer sized in advance, in one pass.
class LayoutWriter {
 public:
  // The size must be exact, since no write checks for room and finish returns the whole buffer,
  // filled or not.
  explicit LayoutWriter(std::size_t size) : bytes_(size) {}

  void raw(std::string_view text) {
    std::memcpy(bytes_.data() + used_, text.data(), text.size());
    used_ += text.size();
  }
  // Big-endian, highest byte first: 1 becomes seven zero bytes and then 01.
  void unsigned64(std::uint64_t value) {
    for (int shift = 56; shift >= 0; shift -= 8)
      bytes_[used_++] = static_cast<std::uint8_t>(value >> shift);
  }
  // Length as 4 bytes big-endian, then the UTF-8 bytes.
  void text(std::string_view text) {
    // The length prefix keeps neighbouring fields apart: "ab","c" and "a","bc" would otherwise
    // give the same bytes.
    auto length = static_cast<std::uint32_t>(text.size());
    for (int shift = 24; shift >= 0; shift -= 8)
      bytes_[used_++] = static_cast<std::uint8_t>(length >> shift);
    raw(text);
  }
  void flag(bool value) { bytes_[used_++] = value ? 1 : 0; }
  Bytes finish() && { return std::move(bytes_); }

 private:
  Bytes bytes_;
  std::size_t used_ = 0;
};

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
  // this-> is needed because the parameter of the same name hides the member and has already been
  // moved from.
  if (this->signature.size() != signatureSize) throw Error(Failure::schema);
}

Bytes NativeDestinationGrant::signingBytes(const NativeDestinationLease& lease,
                                           std::string_view room) {
  if (!NativeDestinationLease::canonicalUUID(room) || lease.shareID != room ||
      lease.peerID != room) {
    throw NativeDestinationLease::Error(NativeDestinationLease::Failure::binding);
  }
  // These counts must match the writes below. Tag 21, length prefixes 28, numbers 24 and flags 2
  // give 75 bytes, plus the texts themselves. A new field that is not counted here would be
  // written past the end.
  constexpr std::size_t textFields = 7, numbers = 3, flags = 2;
  std::size_t size = domainTag.size() + textFields * 4 + numbers * 8 + flags + room.size() +
                     lease.shareID.size() + lease.receiverID.size() + lease.peerID.size() +
                     lease.origin.size() + lease.route.size() + lease.transport.size();
  LayoutWriter out(size);
  out.raw(domainTag);
  out.text(room);
  out.unsigned64(static_cast<std::uint64_t>(lease.version));
  out.text(lease.shareID);
  out.text(lease.receiverID);
  out.text(lease.peerID);
  out.text(lease.origin);
  out.text(lease.route);
  // Signs the bit pattern of the double, so no rounding or text format can change it: 1.0 is
  // 3FF0000000000000.
  out.unsigned64(std::bit_cast<std::uint64_t>(lease.expiresAt));
  out.flag(lease.readOnly);
  out.text(lease.transport);
  out.unsigned64(static_cast<std::uint64_t>(lease.capabilityRevision));
  out.flag(lease.revoked);
  return std::move(out).finish();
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
  // A lease that is malformed, bound elsewhere or out of time is reported as such, even if its
  // signature is wrong too.
  payload.validate(room, revision, publishedAt, now);
  verifySignature(receiverPublicKey, room);
}

void NativeDestinationGrant::verifySignature(ByteView receiverPublicKey,
                                             std::string_view room) const {
  if (receiverPublicKey.size() != 32) throw Error(Failure::signature);
  // Stays outside the try block, so a binding error keeps its own type instead of becoming a
  // signature failure.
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

NativeDestinationGrant NativeDestinationGrant::read(const JsonReader& reader) {
  if (!hasExactMembers(reader.json(), {"payload", "signature"})) throw Error(Failure::schema);
  // The lease reader has already checked the shape when this returns; the signature's length is
  // checked by the constructor below.
  auto payload = reader.requiredObject(
      "payload", [](JsonReader& sub) { return NativeDestinationLease::read(sub); });
  auto signature = reader.requiredBytes("signature");
  return NativeDestinationGrant(std::move(payload), std::move(signature));
}

}  // namespace kv
