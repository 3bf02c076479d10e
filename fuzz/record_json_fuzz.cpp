// Record JSON reaches us from the relay, the keychain, job files and opened
// envelopes. The first byte picks the record; the rest is the JSON text.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string_view>

#include "base/Json.h"
#include "records/FilePayload.h"
#include "records/PrinterCapability.h"
#include "records/TransferModels.h"

namespace {

// A record that reads must write a form that reads to the same record.
template <class Record>
void check(const kv::Json& json) {
  auto record = Record::fromJson(json);
  if (!(Record::fromJson(kv::parseJson(kv::dumpJson(record.toJson()))) == record)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  try {
    auto json = kv::parseJson(text);
    switch (data[0] % 12) {
      case 0:
        check<kv::PrinterConnection>(json);
        break;
      case 1:
        check<kv::PairingInvitation>(json);
        break;
      case 2:
        check<kv::StoredPrintJob>(json);
        break;
      case 3:
        check<kv::JobReport>(json);
        break;
      case 4:
        check<kv::EncryptedSnapshot>(json);
        break;
      case 5:
        check<kv::Cancellation>(json);
        break;
      case 6:
        check<kv::ConnectionTestRequest>(json);
        break;
      case 7:
        check<kv::ConnectionTestResponse>(json);
        break;
      case 8:
        check<kv::ConnectionTestUpload>(json);
        break;
      case 9:
        check<kv::ConnectionTestPacket>(json);
        break;
      case 11:
        check<kv::PrinterCapability>(json);
        break;
      case 10: {
        auto manifest = kv::FileManifest::fromJson(json);
        try {
          manifest.validate(1765000000.0);
        } catch (const std::exception&) {
        }
        check<kv::FileManifest>(json);
        break;
      }
    }
  } catch (const std::exception&) {
  }
  return 0;
}
