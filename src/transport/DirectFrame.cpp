/*
 * Builds and reads the binary frames of the direct channel. Outgoing blocks are cut by blockFrames
 * into fragments, and dataFrame puts the same fixed header before each; readDataFrame undoes this
 * for one frame. Putting fragments back together is left to the receiver, which has the offset and
 * total in every header for it. Control messages are converted to and from JSON here, while
 * controlFrame only prefixes an envelope that is already sealed.
 */
#include "transport/DirectFrame.h"

#include <algorithm>

#include "base/Utf8.h"

namespace kv {
namespace {

// Most significant byte first, whatever the machine's own order: 49152 is 0xC000 and becomes 00 00
// C0 00.
void putUint32(Bytes& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 24));
  out.push_back(static_cast<std::uint8_t>(value >> 16));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}

// Does not check the range: the caller must know that four bytes exist from the given position.
std::uint32_t getUint32(ByteView in, std::size_t at) {
  return (std::uint32_t(in[at]) << 24) | (std::uint32_t(in[at + 1]) << 16) |
         (std::uint32_t(in[at + 2]) << 8) | std::uint32_t(in[at + 3]);
}

}  // namespace

Json DirectControl::toJson() const {
  JsonWriter w;
  w.set("type", type)
      .set("request", request)
      .set("job", job)
      .setOptional("ciphertext", ciphertext)
      .setOptional("index", index)
      .setOptional("message", message);
  return std::move(w).json();
}

DirectControl DirectControl::read(const JsonReader& r) {
  return DirectControl{r.requiredString("type"), r.requiredString("request"),
                       r.requiredString("job"),  r.optionalString("ciphertext"),
                       r.optionalInt("index"),   r.optionalString("message")};
}

Bytes controlFrame(ByteView envelope) {
  Bytes frame;
  frame.reserve(envelope.size() + 1);
  frame.push_back(DirectFraming::controlKind);
  frame.insert(frame.end(), envelope.begin(), envelope.end());
  return frame;
}

Bytes dataFrame(const std::string& job, std::uint32_t index, std::uint32_t offset,
                std::uint32_t total, ByteView fragment) {
  Bytes frame;
  frame.reserve(DirectFraming::dataHeaderSize + fragment.size());
  frame.push_back(DirectFraming::dataKind);
  std::string id = job.substr(0, DirectFraming::jobIdSize);
  // Cut or padded with spaces to exactly 36 bytes, because the numbers behind it are read at fixed
  // positions.
  id.resize(DirectFraming::jobIdSize, ' ');
  frame.insert(frame.end(), id.begin(), id.end());
  putUint32(frame, index);
  putUint32(frame, offset);
  putUint32(frame, total);
  frame.insert(frame.end(), fragment.begin(), fragment.end());
  return frame;
}

std::vector<Bytes> blockFrames(const std::string& job, std::uint32_t index, ByteView block) {
  std::vector<Bytes> frames;
  auto total = static_cast<std::uint32_t>(block.size());
  for (std::size_t offset = 0; offset < block.size(); offset += DirectFraming::fragmentSize) {
    // A block of 100000 bytes gives fragments at offsets 0, 49152 and 98304, the last one 1696
    // bytes long, each with a total of 100000.
    std::size_t length = std::min(DirectFraming::fragmentSize, block.size() - offset);
    frames.push_back(dataFrame(job, index, static_cast<std::uint32_t>(offset), total,
                               block.subspan(offset, length)));
  }
  return frames;
}

std::optional<DirectFragment> readDataFrame(ByteView frame) {
  if (frame.size() < DirectFraming::dataHeaderSize || frame[0] != DirectFraming::dataKind)
    return std::nullopt;
  DirectFragment fragment;
  fragment.job = utf8::repair(toString(frame.subspan(1, DirectFraming::jobIdSize)));
  // The kind takes byte 0 and the job id bytes 1 to 36, so the numbers start at 37, 41 and 45 and
  // the fragment at 49.
  fragment.index = getUint32(frame, 37);
  fragment.offset = getUint32(frame, 41);
  fragment.total = getUint32(frame, 45);
  // A view, not a copy: the frame must outlive the fragment.
  fragment.bytes = frame.subspan(DirectFraming::dataHeaderSize);
  return fragment;
}

}  // namespace kv
