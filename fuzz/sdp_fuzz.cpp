// Remote session descriptions come from the other computer: the parser must
// refuse anything malformed with DescriptionError and never crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "rtc/Description.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (auto type : {kv::rtc::Description::Type::offer, kv::rtc::Description::Type::answer}) {
    try {
      auto description = kv::rtc::Description::parse(text, type);
      // What was read must write and read again.
      kv::rtc::Description::parse(description.generate(), type);
    } catch (const kv::rtc::DescriptionError&) {
    }
  }
  return 0;
}
