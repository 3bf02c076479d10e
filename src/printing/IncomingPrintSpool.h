// The body of one incoming print request: the IPP header and attribute block stay
// in memory, every document byte after it goes straight to a spool file, so a
// whole document never sits in memory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "base/Bytes.h"

namespace kv {

// One request as the loopback listener hands it to its handler.
struct IncomingPrintRequest {
  Bytes attributes;                               // IPP header up to and including tag 0x03
  std::optional<std::filesystem::path> document;  // absent when no document byte came
  std::uint64_t documentBytes = 0;
};

class IncomingPrintSpool {
 public:
  static constexpr std::uint64_t bodyLimit = 1075838976;      // 1 GiB + 2 MiB
  static constexpr std::uint64_t attributeLimit = 2097152;    // 2 MiB
  static constexpr std::uint64_t documentLimit = 1073741824;  // 1 GiB

  // Absent root: the station's storage root.
  explicit IncomingPrintSpool(std::optional<std::filesystem::path> spoolRoot = std::nullopt);
  ~IncomingPrintSpool();  // closes the file; deletes nothing
  IncomingPrintSpool(const IncomingPrintSpool&) = delete;
  IncomingPrintSpool& operator=(const IncomingPrintSpool&) = delete;

  // The next piece of the body (transfer coding already removed). Throws
  // IPPError malformed for a limit breach or a broken attribute block, or the
  // file system's error.
  void append(ByteView data);
  // Flushes and closes the file and hands the request over; throws malformed
  // when the attribute block never ended, or the file system's error.
  IncomingPrintRequest finish();
  // Closes the file and deletes it unless it was handed over. Never fails.
  void abortIfNeeded() noexcept;

  // Length of the complete attribute block at the start of data, or absent
  // while more bytes are needed. Throws malformed for a wrong version or tag.
  static std::optional<std::size_t> endOfAttributes(ByteView data);

  std::uint64_t total() const { return total_; }
  std::uint64_t documentBytes() const { return documentBytes_; }
  const std::optional<std::filesystem::path>& file() const { return file_; }

 private:
  void writeDocument(ByteView data);
  void closeHandle() noexcept;

  std::optional<std::filesystem::path> spoolRoot_;
  Bytes envelope_;
  std::optional<Bytes> complete_;
  std::optional<std::filesystem::path> file_;
  int handle_ = -1;
  bool handedOver_ = false;
  std::uint64_t total_ = 0;
  std::uint64_t documentBytes_ = 0;
};

}  // namespace kv
