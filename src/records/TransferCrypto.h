// The sealed envelope in which every control record travels between the two
// computers of a connection: AES-256-GCM under the connection's key, with
// additional data "Kestrovane/v1/<connection id>/<context>" so that a text
// sealed for one use never opens as another. The text is standard Base64 of
// nonce(12) || ciphertext || tag(16).
//
// Contexts used: "job/<job>", "cancel/<job>", "status/<job>/<revision>",
// "capability/<revision>", "test/request/<id>", "test/response/<id>",
// "signal/<session>/<sealing role>", "direct/<session>/<sealing role>".
#pragma once

#include <string>
#include <string_view>

#include "base/Bytes.h"
#include "base/Json.h"
#include "records/TransferModels.h"

namespace kv::TransferCrypto {

// The additional authenticated data of an envelope.
std::string additionalData(const PrinterConnection& connection, std::string_view context);

// Seals JSON text. TransferError "Ungültiger Geräteschlüssel." for a key that is
// not 32 bytes; nothing is encrypted then.
std::string sealText(std::string_view json, const PrinterConnection& connection,
                     std::string_view context);
// Opens an envelope to its JSON text. TransferError "Ungültige verschlüsselte
// Nachricht." for a key that is not 32 bytes or a text that is not strict
// standard Base64; the cipher's CryptoError for anything shorter than 28 bytes
// or that does not authenticate.
std::string openText(std::string_view ciphertext, const PrinterConnection& connection,
                     std::string_view context);

// TransferError "Ungültiger Geräteschlüssel." unless the key holds 32 bytes.
void requireSealingKey(const PrinterConnection& connection);

// Seals a record in its compact JSON form.
template <class Record>
std::string seal(const Record& value, const PrinterConnection& connection,
                 std::string_view context) {
  requireSealingKey(connection);  // before anything is encoded
  return sealText(dumpJson(value.toJson()), connection, context);
}

// Opens an envelope as a record; the JSON reader's error passes through.
template <class Record>
Record open(std::string_view ciphertext, const PrinterConnection& connection,
            std::string_view context) {
  return Record::fromJson(parseJson(openText(ciphertext, connection, context)));
}

// A new 32-byte transfer key from the secure random source.
Bytes newKey();

}  // namespace kv::TransferCrypto
