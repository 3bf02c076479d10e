// Invitation codes come from the clipboard, a QR code or a message: any text.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string_view>

#include "records/TransferModels.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    auto invitation = kv::PairingInvitation::parse(text, 1765000000.0);
    // What parses writes a code that parses to the same record.
    if (!(kv::PairingInvitation::parse(invitation.code(), 1765000000.0) == invitation))
      __builtin_trap();
  } catch (const std::exception&) {
  }
  return 0;
}
