// A NativeDestinationLease signed with the receiving station's Ed25519 device
// key. It travels inside the host's sealed printer capability; the peer checks it
// against the public key its connection carries.
#pragma once

#include "base/Bytes.h"
#include "records/NativeDestinationLease.h"

namespace kv {

struct NativeDestinationGrant {
  enum class Failure {
    schema,     // wrong signature length, or wrong JSON member set
    signature,  // the signature does not verify, or the public key is unusable
  };
  using Error = CheckFailure<Failure>;

  static constexpr std::size_t signatureSize = 64;

  NativeDestinationLease payload;
  Bytes signature;

  // Throws Error(schema) unless signature has exactly 64 bytes; the payload is
  // taken as it is.
  NativeDestinationGrant(NativeDestinationLease payload, Bytes signature);

  // The exact bytes that are signed: a domain tag, the room and every lease field
  // in a fixed binary layout. Throws NativeDestinationLease::Error(binding) unless
  // room is canonical and both shareID and peerID equal it.
  static Bytes signingBytes(const NativeDestinationLease& lease, std::string_view room);

  // Signs with the 32-byte raw private key; key and signing errors of the crypto
  // layer pass through. Checks nothing but the binding to room.
  static NativeDestinationGrant sign(const NativeDestinationLease& lease, std::string_view room,
                                     ByteView receiverPrivateKey);

  // The full check of a received grant: the lease's validate, then the signature.
  void verify(ByteView receiverPublicKey, std::string_view room, std::int64_t revision,
              double publishedAt, double now) const;
  // The signature alone, against a 32-byte raw public key; Error(signature).
  void verifySignature(ByteView receiverPublicKey, std::string_view room) const;

  Json toJson() const;
  // Strict: exactly "payload" and "signature" (else Error(schema)); the lease's
  // failures and the JSON reader's errors pass through. Checks the shape only.
  static NativeDestinationGrant read(const JsonReader& reader);
  static NativeDestinationGrant fromJson(const Json& json) { return read(JsonReader(json)); }

  friend bool operator==(const NativeDestinationGrant&, const NativeDestinationGrant&) = default;
};

const char* failureName(NativeDestinationGrant::Failure failure);

}  // namespace kv
