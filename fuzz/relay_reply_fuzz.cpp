// Relay replies are outside input: every reply record and the detail of a
// refusal. The first byte picks the reader; the rest is the reply body.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string_view>

#include "base/Json.h"
#include "transport/RelayFailure.h"
#include "transport/RelayRecords.h"

namespace {

// A reply that reads must write a form that reads to the same record.
template <class Record>
void check(std::string_view text) {
  auto record = kv::readJson(text, [](kv::JsonReader& r) { return Record::read(r); });
  auto again = kv::readJson(kv::dumpJson(record.toJson()),
                            [](kv::JsonReader& r) { return Record::read(r); });
  if (!(again == record)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  try {
    switch (data[0] % 9) {
      case 0:
        check<kv::RoomCreated>(text);
        break;
      case 1:
        check<kv::RoomClaimed>(text);
        break;
      case 2:
        check<kv::RelayResult>(text);
        break;
      case 3:
        check<kv::SignalPacket>(text);
        break;
      case 4:
        check<kv::RelayStatusList>(text);
        break;
      case 5:
        check<kv::StreamJobList>(text);
        break;
      case 6:
        check<kv::StreamChunkReceipt>(text);
        break;
      case 7:
        check<kv::HealthReply>(text);
        break;
      default: {
        auto failure = kv::RelayFailure::fromReply(500, kv::asBytes(text));
        if (failure.errorDescription().rfind("Kestrovane: ", 0) != 0) __builtin_trap();
      }
    }
  } catch (const kv::JsonError&) {
  }
  return 0;
}
