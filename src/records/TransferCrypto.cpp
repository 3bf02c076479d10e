/*
 * Seals and opens JSON text under a connection's key. Both directions derive the additional data
 * from connection id and context, so an envelope opened with another id or context fails
 * authentication.
 */
#include "records/TransferCrypto.h"

#include "base/Base64.h"
#include "base/Crypto.h"
#include "records/TransferError.h"

namespace kv::TransferCrypto {

std::string additionalData(const PrinterConnection& connection, std::string_view context) {
  // Id "r1" with context "job/7" gives "Kestrovane/v1/r1/job/7"; both computers must build it byte
  // for byte alike.
  std::string data = "Kestrovane/v1/";
  data += connection.id;
  data += '/';
  data += context;
  return data;
}

void requireSealingKey(const PrinterConnection& connection) {
  if (connection.key.size() != aesgcm::keySize) {
    throw TransferError(TransferText::invalidDeviceKey);
  }
}

std::string sealText(std::string_view json, const PrinterConnection& connection,
                     std::string_view context) {
  requireSealingKey(connection);
  auto sealed =
      aesgcm::seal(connection.key, asBytes(json), asBytes(additionalData(connection, context)));
  return base64Encode(sealed);
}

std::string openText(std::string_view ciphertext, const PrinterConnection& connection,
                     std::string_view context) {
  // A key of the wrong size skips decoding and leaves combined empty, so it shares the error for
  // bad Base64.
  std::optional<Bytes> combined;
  if (connection.key.size() == aesgcm::keySize) combined = base64Decode(ciphertext);
  if (!combined) throw TransferError(TransferText::invalidSealedMessage);
  // Short texts and failed authentication are the cipher's own errors.
  auto plaintext =
      aesgcm::open(connection.key, *combined, asBytes(additionalData(connection, context)));
  return toString(plaintext);
}

Bytes newKey() {
  return randomBytes(aesgcm::keySize);
}

}  // namespace kv::TransferCrypto
