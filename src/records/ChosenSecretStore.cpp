/*
 * Routes each secret lookup or write to one of two back-ends and makes the choice lasting through
 * a marker file. Lookups and writes alike begin with choose(), which reads the marker afresh and,
 * when there is none, falls back to a choice kept for the whole process. Writes then hand the
 * back-end's status to written(), which creates the marker after a success.
 */
#include "records/ChosenSecretStore.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "base/DurableWrite.h"
#include "base/FileDescriptor.h"
#include "records/StationStorage.h"

namespace kv {

namespace fs = std::filesystem;

ChosenSecretStore::ChosenSecretStore(fs::path marker, BackEnds backEnds)
    : marker_(std::move(marker)), backEnds_(std::move(backEnds)) {}

fs::path ChosenSecretStore::defaultMarker() {
  return StationStorage::root() / "vault-backend";
}

std::optional<ChosenSecretStore::BackEnd> ChosenSecretStore::recorded() const {
  // A symbolic link at the marker's path fails to open with ELOOP, which is thrown like other
  // errors; only ENOENT counts as "nothing recorded yet".
  int fd = ::open(marker_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    throw std::system_error(errno, std::generic_category(), "vault marker: open");
  }
  FileDescriptor file(fd);
  char buffer[64];
  std::string text;
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::system_error(errno, std::generic_category(), "vault marker: read");
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    // Both valid texts are far shorter than the buffer, so more than 64 bytes can match neither.
    // Stopping here keeps the text at 128 bytes at most, however large the file is.
    if (text.size() > sizeof buffer) break;
  }
  // The comparison includes the final newline: "file" without it is an unknown back-end.
  if (text == serviceMark) return BackEnd::secretService;
  if (text == fileMark) return BackEnd::file;
  throw std::system_error(EINVAL, std::generic_category(), "vault marker: unknown back-end");
}

ChosenSecretStore::Choice ChosenSecretStore::choose() {
  std::optional<BackEnd> mark;
  try {
    mark = recorded();
  } catch (const std::system_error&) {
    // Which store holds the secrets is unknown: use neither.
    return {nullptr, std::nullopt, SecretStatus::decodeError};
  }
  if (mark == BackEnd::secretService) {
    if (!backEnds_.serviceAvailable()) return {nullptr, std::nullopt, SecretStatus::notAvailable};
    return {backEnds_.service, std::nullopt};
  }
  if (mark == BackEnd::file) return {backEnds_.file, std::nullopt};
  // Held while the back-end is probed, so concurrent first calls agree on one choice, which stays
  // even if the service's availability changes later.
  std::lock_guard lock(mutex_);
  if (!processChoice_) {
    processChoice_ = backEnds_.serviceAvailable() ? BackEnd::secretService : BackEnd::file;
  }
  auto store = *processChoice_ == BackEnd::secretService ? backEnds_.service : backEnds_.file;
  return {store, processChoice_};
}

// Returns the given status unchanged, even when the marker cannot be written, because the secret
// itself is already stored. An update that ends in itemNotFound records nothing; the add that
// follows it can.
int ChosenSecretStore::written(const Choice& choice, int status) {
  if (status != SecretStatus::success || !choice.toRecord) return status;
  auto text = *choice.toRecord == BackEnd::secretService ? serviceMark : fileMark;
  try {
    // Never replaces: when another process recorded first, its choice stands.
    durableWriteNew(asBytes(text), marker_);
  } catch (const std::system_error&) {
    // Recorded at the next successful write instead.
  }
  return status;
}

SecretLookup ChosenSecretStore::copy(std::string_view service, std::string_view account) {
  auto choice = choose();
  if (!choice.store) return {choice.status, std::nullopt};
  return choice.store->copy(service, account);
}

int ChosenSecretStore::update(std::string_view service, std::string_view account, ByteView data) {
  auto choice = choose();
  if (!choice.store) return choice.status;
  return written(choice, choice.store->update(service, account, data));
}

int ChosenSecretStore::add(std::string_view service, std::string_view account, ByteView data) {
  auto choice = choose();
  if (!choice.store) return choice.status;
  return written(choice, choice.store->add(service, account, data));
}

}  // namespace kv
