/*
 * Computes CRC-32C over an SCTP packet in three runs: the 8 bytes before the checksum field, four
 * zero bytes in its place, and the rest. seal() and verify() both go through packet(), so they
 * agree on the form. None of these checks the processor, so callers must ask available() first.
 */
#include "rtc/Crc32c.h"

#include <nmmintrin.h>

#include <cstring>

namespace kv::rtc {

namespace {

constexpr std::size_t checksumOffset = 8;
constexpr std::size_t headerSize = 12;

__attribute__((target("sse4.2"))) std::uint32_t update(std::uint32_t crc, const std::uint8_t* data,
                                                       std::size_t length) {
  // The instruction leaves the upper half of the 64-bit value zero, so narrowing it later loses
  // nothing. A run of 21 bytes takes two eight-byte steps and five single ones.
  std::uint64_t wide = crc;
  while (length >= 8) {
    std::uint64_t word;
    std::memcpy(&word, data, sizeof word);
    wide = _mm_crc32_u64(wide, word);
    data += 8;
    length -= 8;
  }
  crc = static_cast<std::uint32_t>(wide);
  while (length > 0) {
    crc = _mm_crc32_u8(crc, *data++);
    --length;
  }
  return crc;
}

}  // namespace

bool Crc32c::available() {
  static const bool supported = __builtin_cpu_supports("sse4.2");
  return supported;
}

std::uint32_t Crc32c::packet(ByteView packet) {
  if (packet.size() < headerSize) return 0;
  const std::uint8_t zero[4] = {};
  std::uint32_t crc = 0xffffffffu;
  crc = update(crc, packet.data(), checksumOffset);
  crc = update(crc, zero, sizeof zero);
  crc = update(crc, packet.data() + headerSize, packet.size() - headerSize);
  // Little-endian in the register is the byte order SCTP puts on the wire.
  return ~crc;
}

void Crc32c::seal(std::uint8_t* data, std::size_t length) {
  if (length < headerSize) return;
  std::uint32_t crc = packet(ByteView(data, length));
  std::memcpy(data + checksumOffset, &crc, sizeof crc);
}

bool Crc32c::verify(ByteView data) {
  if (data.size() < headerSize) return false;
  std::uint32_t carried;
  std::memcpy(&carried, data.data() + checksumOffset, sizeof carried);
  return carried == packet(data);
}

}  // namespace kv::rtc
