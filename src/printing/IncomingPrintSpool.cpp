/*
 * Splits a request body, arriving in pieces cut anywhere, at the end of its IPP attribute block.
 * append() gathers bytes in envelope_ until endOfAttributes() finds that end, then moves the block
 * to complete_ and passes the rest to writeDocument(), which creates the spool file with the first
 * document byte. finish() comes after the last piece. A caller that gives up has to call
 * abortIfNeeded(), since destruction leaves the file on disk.
 */
#include "printing/IncomingPrintSpool.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/Uuid.h"
#include "records/IPPError.h"
#include "records/StationStorage.h"

namespace kv {

namespace {

[[noreturn]] void throwErrno() {
  throw std::system_error(errno, std::generic_category());
}

}  // namespace

IncomingPrintSpool::IncomingPrintSpool(std::optional<std::filesystem::path> spoolRoot)
    : spoolRoot_(std::move(spoolRoot)) {}

IncomingPrintSpool::~IncomingPrintSpool() {
  closeHandle();
}

std::optional<std::size_t> IncomingPrintSpool::endOfAttributes(ByteView data) {
  if (data.size() < 8) return std::nullopt;
  if (data[0] != 1 && data[0] != 2) throw IPPError::malformed();
  std::size_t position = 8;
  auto length = [&](std::size_t at) { return std::size_t(data[at]) << 8 | data[at + 1]; };
  while (position < data.size()) {
    std::uint8_t tag = data[position++];
    if (tag == 0x03) return position;
    if (tag == 0x00 || tag == 0x7F) throw IPPError::malformed();
    if (tag <= 0x0F) continue;
    // Each field is a two-byte big-endian length and that many bytes: 44 00 01 61 00 02 62 63 is a
    // tag, a one-byte name and a two-byte value. position never passes data.size(), so the
    // subtractions cannot wrap.
    for (int field = 0; field < 2; ++field) {  // name, then value
      if (data.size() - position < 2) return std::nullopt;
      std::size_t n = length(position);
      position += 2;
      if (data.size() - position < n) return std::nullopt;
      position += n;
    }
  }
  return std::nullopt;
}

void IncomingPrintSpool::append(ByteView data) {
  total_ += data.size();
  if (total_ > bodyLimit) throw IPPError::malformed();
  if (complete_) {
    writeDocument(data);
    return;
  }
  envelope_.insert(envelope_.end(), data.begin(), data.end());
  auto end = endOfAttributes(envelope_);
  if (!end) {
    if (envelope_.size() > attributeLimit) throw IPPError::malformed();
    return;
  }
  // One large piece can bring both the excess and the end tag, so the check above alone would let
  // it through.
  if (*end > attributeLimit) throw IPPError::malformed();
  Bytes rest(envelope_.begin() + *end, envelope_.end());
  envelope_.resize(*end);
  complete_ = std::move(envelope_);
  envelope_ = Bytes();
  writeDocument(rest);
}

void IncomingPrintSpool::writeDocument(ByteView data) {
  if (data.empty()) return;
  if (handle_ < 0) {
    auto root = spoolRoot_ ? *spoolRoot_ : StationStorage::root();
    auto folder = root / StationStorage::spoolFolder;
    createPrivateFolders(folder);
    auto path = folder / (Uuid::random().upper() + ".spool");
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) throw IPPError::malformed();
    // Set only once the open succeeded, so abortIfNeeded() cannot unlink a file this object did
    // not create.
    file_ = path;
    handle_ = fd;
  }
  documentBytes_ += data.size();
  if (documentBytes_ > documentLimit) throw IPPError::malformed();
  while (!data.empty()) {
    ssize_t written = ::write(handle_, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      throwErrno();
    }
    data = data.subspan(std::size_t(written));
  }
}

IncomingPrintRequest IncomingPrintSpool::finish() {
  if (!complete_) throw IPPError::malformed();
  if (handle_ >= 0) {
    if (::fsync(handle_) != 0) throwErrno();
    int fd = handle_;
    // Cleared before close(), so that a failing close is not repeated by closeHandle() on a number
    // that may already belong to another file.
    handle_ = -1;
    if (::close(fd) != 0) throwErrno();
  }
  handedOver_ = true;
  return IncomingPrintRequest{*complete_, file_, documentBytes_};
}

void IncomingPrintSpool::closeHandle() noexcept {
  if (handle_ >= 0) ::close(handle_);
  handle_ = -1;
}

void IncomingPrintSpool::abortIfNeeded() noexcept {
  closeHandle();
  if (!handedOver_ && file_) ::unlink(file_->c_str());
}

}  // namespace kv
