#include "records/FilePayload.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <exception>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "base/Base64.h"
#include "base/Crypto.h"
#include "base/FileDescriptor.h"
#include "base/UnicodeText.h"
#include "base/Uuid.h"
#include "records/PrinterDisplayName.h"
#include "records/StationStorage.h"
#include "records/TransferError.h"

namespace kv {

namespace payload {

namespace {
struct Signature {
  std::string_view magic;
  const char* format;
};
constexpr std::array<Signature, 4> signatures{{
    {"%PDF-", "application/pdf"},
    {"RaS2", "image/pwg-raster"},
    {"UNIRAST", "image/urf"},
    {"\xFF\xD8\xFF", "image/jpeg"},
}};
}  // namespace

std::optional<std::string> sniffFormat(ByteView head) {
  std::string_view text(reinterpret_cast<const char*>(head.data()), head.size());
  for (const auto& signature : signatures) {
    if (text.starts_with(signature.magic)) return std::string(signature.format);
  }
  return std::nullopt;
}

bool isDocumentFormat(std::string_view format) {
  for (const auto& signature : signatures) {
    if (format == signature.format) return true;
  }
  return false;
}

}  // namespace payload

namespace {

using namespace payload;

[[noreturn]] void throwErrno(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// Reads until `size` bytes have come or the file ends; short reads are normal
// for pipes and some file systems.
std::size_t readFully(int fd, std::uint8_t* buffer, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::read(fd, buffer + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throwErrno("read document");
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

void seekTo(int fd, off_t offset) {
  if (::lseek(fd, offset, SEEK_SET) < 0) throwErrno("seek document");
}

// The file's first limit + 1 bytes (so that an oversized file shows as such
// without being read whole); nullopt when it is missing.
std::optional<Bytes> readSmallFile(const std::filesystem::path& path, std::size_t limit) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    throwErrno("open block");
  }
  FileDescriptor file(fd);
  Bytes data(limit + 1);
  data.resize(readFully(file.get(), data.data(), data.size()));
  return data;
}

std::string blockAdditionalData(const PrinterConnection& connection, std::string_view job,
                                std::int64_t index) {
  std::string data = "Kestrovane/v2/";
  data += connection.id;
  data += '/';
  data += job;
  data += "/chunk/";
  data += std::to_string(index);
  return data;
}

bool isHexDigits(std::string_view text) {
  for (char c : text) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

constexpr std::size_t largestBlockFile = blockSize + blockOverhead;

// Runs tasks one after another, in order, on a thread of its own. Preparing a
// document hashes, seals and writes each block; hashing and writing run on two
// of these while the caller reads and seals the next block.
class SerialWorker {
 public:
  SerialWorker() : thread_([this] { run(); }) {}
  // Runs what is queued, then ends the thread.
  ~SerialWorker() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  SerialWorker(const SerialWorker&) = delete;
  SerialWorker& operator=(const SerialWorker&) = delete;

  // The future reports the task's end or its exception.
  template <class F>
  std::future<void> submit(F task) {
    std::packaged_task<void()> packaged(std::move(task));
    auto done = packaged.get_future();
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(packaged));
    }
    changed_.notify_all();
    return done;
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      auto task = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      task();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::packaged_task<void()>> queue_;
  bool stopping_ = false;
  std::thread thread_;  // last: starts once everything above exists
};

void finish(std::future<void>& pending) {
  if (pending.valid()) pending.get();
}

}  // namespace

// FileManifest

void FileManifest::validate(double now) const {
  options.validate();
  if (sender) {
    PrinterDisplayName::validate(sender->name);
    if (sender->computer) PrinterDisplayName::validate(*sender->computer);
  }
  bool valid = version == manifestVersion && isUuid(id) && size >= 1 && size <= largestDocument &&
               chunks == blockCount(size) && checksum.size() == 64 && isHexDigits(checksum) &&
               isDocumentFormat(format) && std::fabs(createdAt - now) < manifestAgeLimit;
  if (!valid) throw TransferError(TransferText::invalidManifest);
}

Json FileManifest::toJson() const {
  JsonWriter w;
  w.set("version", version)
      .set("id", id)
      .set("title", title)
      .set("format", format)
      .set("options", options.toJson())
      .set("size", size)
      .set("chunks", chunks)
      .set("checksum", checksum)
      .set("createdAt", createdAt);
  if (sender) w.set("sender", sender->toJson());
  return std::move(w).json();
}

FileManifest FileManifest::read(const JsonReader& r) {
  FileManifest m;
  m.version = r.requiredInt<std::int64_t>("version");
  m.id = r.required<std::string>("id");
  m.title = r.required<std::string>("title");
  m.format = r.required<std::string>("format");
  m.options =
      r.requiredObject("options", [](const JsonReader& sub) { return PrintOptions::read(sub); });
  m.size = r.requiredInt<std::int64_t>("size");
  m.chunks = r.requiredInt<std::int64_t>("chunks");
  m.checksum = r.required<std::string>("checksum");
  m.createdAt = r.required<double>("createdAt");
  m.sender =
      r.optionalObject("sender", [](const JsonReader& sub) { return PrintSender::read(sub); });
  return m;
}

// FilePayloadStore

std::filesystem::path FilePayloadStore::directory(std::string_view job) const {
  if (!isUuid(job)) throw TransferError(TransferText::invalidJobID);
  return root_ / "payloads" / std::string(job);
}

std::filesystem::path FilePayloadStore::chunk(std::string_view job, std::int64_t index) const {
  if (index < 0 || index >= maxBlocks) throw TransferError(TransferText::invalidBlock);
  return directory(job) / (std::to_string(index) + ".bin");
}

void FilePayloadStore::release(std::string_view job) const {
  std::filesystem::remove_all(directory(job));
}

FileManifest FilePayloadStore::prepare(const std::filesystem::path& file, const std::string& id,
                                       const std::string& title, const std::string& format,
                                       const PrintOptions& options,
                                       const PrinterConnection& connection,
                                       const std::optional<PrintSender>& sender) const {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throwErrno("open document");
  FileDescriptor document(fd);

  off_t measured = ::lseek(document.get(), 0, SEEK_END);
  if (measured < 0) throwErrno("measure document");
  if (measured == 0 || measured > largestDocument) {
    throw TransferError(TransferText::documentSizeRefused);
  }

  seekTo(document.get(), 0);
  std::array<std::uint8_t, sniffLength> head{};
  auto headLength = readFully(document.get(), head.data(), head.size());
  auto recognised = sniffFormat(ByteView(head.data(), headLength));
  if (!recognised) throw TransferError(TransferText::unsupportedFormat);
  if (format != "application/octet-stream" && format != *recognised) {
    throw TransferError(TransferText::formatMismatch);
  }
  options.validate();

  // Streamed: two plaintext buffers (one being read and sealed while the other
  // is still being hashed) and at most two sealed blocks (one being written).
  // The buffers and the digest outlive the workers, which finish their queues.
  seekTo(document.get(), 0);
  Sha256 digest;
  std::array<Bytes, 2> buffers{Bytes(blockSize), Bytes(blockSize)};
  std::array<std::future<void>, 2> hashed;
  std::future<void> written;
  SerialWorker hasher;
  SerialWorker writer;
  std::int64_t total = 0;
  std::int64_t index = 0;
  for (;; ++index) {
    auto slot = static_cast<std::size_t>(index % 2);
    finish(hashed[slot]);  // the buffer is free again
    Bytes& block = buffers[slot];
    auto length = readFully(document.get(), block.data(), block.size());
    if (length == 0) break;
    ByteView plaintext(block.data(), length);
    total += static_cast<std::int64_t>(length);
    hashed[slot] = hasher.submit([&digest, plaintext] { digest.update(plaintext); });
    auto location = chunk(id, index);
    auto sealed = aesgcm::seal(connection.key, plaintext,
                               asBytes(blockAdditionalData(connection, id, index)));
    finish(written);  // one write at a time, in index order; a failure ends here
    written =
        writer.submit([sealed = std::move(sealed), location] { durableWrite(sealed, location); });
  }
  finish(written);
  for (auto& pending : hashed) finish(pending);

  if (total != measured) throw TransferError(TransferText::documentChanged);

  FileManifest manifest;
  manifest.id = id;
  manifest.title = unicode::cutGraphemes(title, titleLimit);
  manifest.format = *recognised;
  manifest.options = options;
  manifest.size = measured;
  manifest.chunks = index;
  manifest.checksum = hexEncode(digest.finish());
  manifest.createdAt = clock_.now();
  manifest.sender = sender;
  manifest.validate(manifest.createdAt);
  return manifest;
}

Bytes FilePayloadStore::open(ByteView data, std::int64_t index, const FileManifest& manifest,
                             const PrinterConnection& connection) {
  if (index < 0 || index >= manifest.chunks) throw TransferError(TransferText::invalidBlockSize);
  std::int64_t remaining = manifest.size - index * blockSize;
  std::int64_t expected = (remaining < blockSize ? remaining : blockSize) + blockOverhead;
  if (remaining <= 0 || static_cast<std::int64_t>(data.size()) != expected) {
    throw TransferError(TransferText::invalidBlockSize);
  }
  return aesgcm::open(connection.key, data,
                      asBytes(blockAdditionalData(connection, manifest.id, index)));
}

Bytes FilePayloadStore::readBlock(std::string_view job, std::int64_t index) const {
  auto path = chunk(job, index);
  auto data = readSmallFile(path, largestBlockFile);
  if (!data) throw std::system_error(ENOENT, std::generic_category(), "read block");
  return std::move(*data);
}

void FilePayloadStore::receive(ByteView data, std::int64_t index, const FileManifest& manifest,
                               const PrinterConnection& connection) const {
  // Only a block that authenticates for this connection, job and index is kept.
  open(data, index, manifest, connection);
  auto path = chunk(manifest.id, index);
  // A repeated transfer sends the same bytes again; a different block under
  // the same number means one of the two computers is confused.
  auto sameAsStored = [&](const Bytes& stored) {
    if (std::equal(stored.begin(), stored.end(), data.begin(), data.end())) return true;
    throw TransferError(TransferText::contradictoryBlock);
  };
  if (auto stored = readSmallFile(path, largestBlockFile)) {
    sameAsStored(*stored);
    return;
  }
  // The block appears under its name in one step that never replaces: of two
  // receives of the same number exactly one stores, the other compares.
  if (durableWriteNew(data, path)) return;
  auto stored = readSmallFile(path, largestBlockFile);
  if (!stored) throw std::system_error(ENOENT, std::generic_category(), "read block");
  sameAsStored(*stored);
}

void FilePayloadStore::verify(const FileManifest& manifest,
                              const PrinterConnection& connection) const {
  manifest.validate(clock_.now());
  Sha256 digest;
  std::int64_t total = 0;
  for (std::int64_t index = 0; index < manifest.chunks; ++index) {
    auto data = readBlock(manifest.id, index);
    auto plaintext = open(data, index, manifest, connection);
    digest.update(plaintext);
    total += static_cast<std::int64_t>(plaintext.size());
  }
  auto sum = digest.finish();
  // The manifest may carry its checksum in upper case; validate() admits both.
  if (total != manifest.size || !equalsIgnoringCase(hexEncode(sum), manifest.checksum)) {
    throw TransferError(TransferText::documentDamaged);
  }
}

}  // namespace kv
