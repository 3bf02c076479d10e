// Documents as sealed 1 MiB blocks: the manifest that describes a document,
// and the block store that cuts a spooled document into sealed block files under
// the storage root, reads them back, receives them from the other computer and
// checks a whole received document against its manifest.
//
// Layout: <root>/payloads/<job>/<index>.bin, each file nonce(12) || ciphertext
// || tag(16), sealed under the connection's key with the additional data
// "Kestrovane/v2/<connection id>/<job>/chunk/<index>".
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/Bytes.h"
#include "base/Clock.h"
#include "base/Json.h"
#include "records/PrintOptions.h"
#include "records/PrintSender.h"
#include "records/TransferModels.h"

namespace kv {

namespace payload {
constexpr std::int64_t blockSize = 1048576;
constexpr std::int64_t largestDocument = 1073741824;
constexpr std::int64_t maxBlocks = largestDocument / blockSize;  // indices 0 to 1023
constexpr std::int64_t blockOverhead = 28;
constexpr std::size_t sniffLength = 16;
constexpr std::size_t titleLimit = 200;  // user-perceived characters
constexpr double manifestAgeLimit = 604800;
constexpr std::int64_t manifestVersion = 2;

// The document format its first bytes show ("application/pdf",
// "image/pwg-raster", "image/urf", "image/jpeg"), or nullopt.
std::optional<std::string> sniffFormat(ByteView head);
bool isDocumentFormat(std::string_view format);
// Number of blocks of a document of `size` bytes.
constexpr std::int64_t blockCount(std::int64_t size) {
  return (size + blockSize - 1) / blockSize;
}
}  // namespace payload

// The description of one document; sealed under the context "job/<id>".
struct FileManifest {
  std::int64_t version = payload::manifestVersion;
  std::string id;
  std::string title;
  std::string format;
  PrintOptions options;
  std::int64_t size = 0;
  std::int64_t chunks = 0;
  std::string checksum;  // SHA-256 of the whole plaintext, hexadecimal
  double createdAt = 0;
  std::optional<PrintSender> sender;

  // Fails with the options' or the sender's own error, else TransferError
  // "Ungültiger oder abgelaufener Druckauftrag.". The title's length is not
  // checked. `now` in seconds since 1970.
  void validate(double now) const;
  void validate() const { validate(Clock::systemNow()); }

  Json toJson() const;
  static FileManifest read(const JsonReader& reader);
  static FileManifest fromJson(const Json& json) { return read(JsonReader(json)); }
  friend bool operator==(const FileManifest&, const FileManifest&) = default;
};

// The block store below one storage root. Holds the root and the clock that
// stamps and checks manifests; usable from any thread. Every operation blocks on
// the file system.
class FilePayloadStore {
 public:
  explicit FilePayloadStore(std::filesystem::path root, Clock clock = Clock())
      : root_(std::move(root)), clock_(std::move(clock)) {}
  const std::filesystem::path& root() const { return root_; }

  // Streams the spooled document at `file` into sealed blocks of job `id` (one
  // block in memory at a time, hashed as it goes) and returns its validated
  // manifest. Limits and format are checked before any block is written. Blocks
  // written before a failure stay until release().
  FileManifest prepare(const std::filesystem::path& file, const std::string& id,
                       const std::string& title, const std::string& format,
                       const PrintOptions& options, const PrinterConnection& connection,
                       const std::optional<PrintSender>& sender) const;

  // <root>/payloads/<job>; TransferError "Ungültige Auftragskennung." unless job
  // is a UUID. Does not create the folder.
  std::filesystem::path directory(std::string_view job) const;
  // The file of block `index`; "Ungültiger Datenblock." outside 0 to 1023 (tested
  // first), then as directory(). Does not touch the disk.
  std::filesystem::path chunk(std::string_view job, std::int64_t index) const;
  // Deletes the job's folder with its blocks; nothing to do when it is missing.
  void release(std::string_view job) const;

  // Opens one block file's bytes: "Ungültige Blockgröße." for an index outside
  // the manifest's blocks or a length that is not the block's, else the cipher's
  // error when it does not authenticate for this connection, job and index.
  static Bytes open(ByteView data, std::int64_t index, const FileManifest& manifest,
                    const PrinterConnection& connection);

  // Stores one block received from the other computer: it must open first; an
  // identical stored block is accepted without writing, a different one is
  // refused with "Widersprüchlicher Datenblock." and kept.
  void receive(ByteView data, std::int64_t index, const FileManifest& manifest,
               const PrinterConnection& connection) const;

  // Checks every stored block of the manifest's job: each must be readable and
  // open, and the total size and SHA-256 must match the manifest (its checksum
  // in either letter case), else "Dokument ist unvollständig oder beschädigt.".
  void verify(const FileManifest& manifest, const PrinterConnection& connection) const;

  // Reads the stored block file `index` of the job (at most one block's size).
  Bytes readBlock(std::string_view job, std::int64_t index) const;

 private:
  std::filesystem::path root_;
  Clock clock_;
};

}  // namespace kv
