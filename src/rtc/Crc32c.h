#pragma once

#include <cstdint>

#include "base/Bytes.h"

namespace kv::rtc {

// CRC-32C (Castagnoli) of SCTP packets, with the processor's CRC32 instruction.
// usrsctp's own table-driven code costs a fifth of the receiving thread at
// full rate.
class Crc32c {
 public:
  // Whether the processor has the instruction; without it usrsctp keeps
  // computing checksums itself.
  static bool available();

  // The checksum as SCTP stores it in the common header (bytes 8..11, in
  // memory order), computed with those four bytes taken as zero.
  static std::uint32_t packet(ByteView packet);

  // Fills in the checksum field of an outgoing packet.
  static void seal(std::uint8_t* packet, std::size_t length);

  // Whether an incoming packet carries the right checksum.
  static bool verify(ByteView packet);
};

}  // namespace kv::rtc
