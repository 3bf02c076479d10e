/*
 * Compares the checksum class with usrsctp on random packets whose lengths fall on and beside
 * 4-byte boundaries, then seals, verifies and corrupts each one.
 */
#include "rtc/Crc32c.h"

#include <gtest/gtest.h>
#include <usrsctp.h>

#include <cstring>
#include <random>

namespace kv::rtc {
namespace {

// Our checksum must be bit for bit what usrsctp computes and checks.
TEST(Crc32c, MatchesUsrsctpForEveryLengthAndSealsPackets) {
  if (!Crc32c::available()) GTEST_SKIP() << "no CRC32 instruction";
  std::mt19937 random(7);
  for (std::size_t length : {12, 13, 15, 16, 19, 20, 28, 100, 1199, 1200, 1201, 4096}) {
    Bytes packet(length);
    for (auto& byte : packet) byte = static_cast<std::uint8_t>(random());
    Bytes zeroed = packet;
    // Bytes 8 to 11 are the SCTP checksum field, which counts as zero in the sum; packet() gets
    // the random bytes there and must disregard them.
    std::memset(zeroed.data() + 8, 0, 4);
    std::uint32_t expected = usrsctp_crc32c(zeroed.data(), zeroed.size());
    EXPECT_EQ(Crc32c::packet(packet), expected) << length;

    Crc32c::seal(packet.data(), packet.size());
    std::uint32_t stored;
    std::memcpy(&stored, packet.data() + 8, 4);
    EXPECT_EQ(stored, expected) << length;
    EXPECT_TRUE(Crc32c::verify(packet)) << length;
    packet[length - 1] ^= 0x01;
    EXPECT_FALSE(Crc32c::verify(packet)) << length;
  }
  // One byte short of the 12-byte SCTP header.
  EXPECT_FALSE(Crc32c::verify(Bytes(11)));
}

}  // namespace
}  // namespace kv::rtc
