// What travels on the direct data channel: binary frames whose first byte gives
// their kind. A control frame carries one sealed DirectControl (the envelope's
// raw bytes); a data frame carries one fragment of a sealed document block
// behind a 49-byte header (kind, job id text, block index, offset in the block,
// block length; the numbers unsigned 32-bit big-endian).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/Bytes.h"
#include "base/Json.h"

namespace kv {

namespace DirectFraming {
inline constexpr std::uint8_t controlKind = 0x00;
inline constexpr std::uint8_t dataKind = 0x01;
inline constexpr std::size_t dataHeaderSize = 49;
// Keeps every frame below the channel's 65536-byte message limit.
inline constexpr std::size_t fragmentSize = 49152;
inline constexpr std::size_t jobIdSize = 36;
}  // namespace DirectFraming

// One control message. Requests ("manifest", "chunk", "commit") go from the
// peer to the host; replies ("ack", "error") echo the request id they answer.
struct DirectControl {
  std::string type;
  std::string request;
  std::string job;
  std::optional<std::string> ciphertext;
  std::optional<std::int64_t> index;
  std::optional<std::string> message;

  Json toJson() const;
  static DirectControl read(const JsonReader& reader);
  static DirectControl fromJson(const Json& json) { return read(JsonReader(json)); }
};

// A fragment of a sealed block as it travels in a data frame.
struct DirectFragment {
  std::string job;  // as sent; invalid UTF-8 replaced
  std::uint32_t index = 0;
  std::uint32_t offset = 0;
  std::uint32_t total = 0;
  ByteView bytes;  // points into the frame it was read from
};

// A control frame around the raw envelope bytes.
Bytes controlFrame(ByteView envelope);
// The data frame of one fragment. The job id must be the 36-byte id text.
Bytes dataFrame(const std::string& job, std::uint32_t index, std::uint32_t offset,
                std::uint32_t total, ByteView fragment);
// The data frames of one whole sealed block, in order (none for an empty one).
std::vector<Bytes> blockFrames(const std::string& job, std::uint32_t index, ByteView block);
// Reads a data frame; nullopt when it is not one or is shorter than its header.
std::optional<DirectFragment> readDataFrame(ByteView frame);

}  // namespace kv
