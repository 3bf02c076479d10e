/*
 * Keeps secrets as Base64 strings in one JSON file, grouped by service and then by account.
 * Nothing is cached: a lookup reads and checks the whole file afresh. A change takes the mutex,
 * then the lock file, and only then reads, edits and rewrites the items, so the edit starts from
 * the last state another locking process wrote. The helpers signal failure by throwing
 * StoreFailure, which the public methods turn into a returned status.
 */
#include "records/FileSecretStore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <system_error>

#include "base/Base64.h"
#include "base/FileDescriptor.h"
#include "base/Json.h"
#include "records/StationStorage.h"

namespace kv {

namespace {

namespace fs = std::filesystem;

// Larger than any sensible set of items; a bigger file is not ours.
constexpr std::size_t fileLimit = 16 * 1024 * 1024;

// A failure with the status to report.
struct StoreFailure {
  int status;
};

// Zeroes the characters in place and keeps the length, so it must come after the last use of the
// text.
void wipe(std::string& text) {
  std::fill(text.begin(), text.end(), '\0');
}

// The items as a JSON object (empty when the file does not exist yet).
Json readItems(const fs::path& file) {
  // O_NOFOLLOW makes the open fail when the file itself is a symbolic link, which is then reported
  // as ioError.
  int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // A missing file counts as an empty store: the first add can create it, and lookups answer
    // itemNotFound.
    if (errno == ENOENT) return Json::object();
    throw StoreFailure{SecretStatus::ioError};
  }
  FileDescriptor open(fd);
  struct stat info {};
  // Checks the opened descriptor rather than the path, so the file examined is the very one that
  // is read.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
      static_cast<std::size_t>(info.st_size) > fileLimit)
    throw StoreFailure{SecretStatus::ioError};
  std::string text;
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      wipe(text);
      throw StoreFailure{SecretStatus::ioError};
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    // The file can grow after fstat, so the limit is enforced again on the bytes actually read.
    if (text.size() > fileLimit) {
      wipe(text);
      throw StoreFailure{SecretStatus::ioError};
    }
  }
  std::fill(std::begin(buffer), std::end(buffer), '\0');
  Json items;
  try {
    items = parseJson(text);
  } catch (const JsonError&) {
    // Unparsable text joins valid JSON of the wrong type, such as an array: both fail the object
    // check below, after the text has been wiped.
    items = nullptr;
  }
  wipe(text);
  if (!items.is_object()) throw StoreFailure{SecretStatus::decodeError};
  // Checking the shape here lets findItem search each service and copy() take the string without
  // further type tests. Whether a string is valid Base64 is left to copy().
  for (const auto& [service, accounts] : items.items()) {
    if (!accounts.is_object()) throw StoreFailure{SecretStatus::decodeError};
    for (const auto& [account, data] : accounts.items())
      if (!data.is_string()) throw StoreFailure{SecretStatus::decodeError};
  }
  return items;
}

// The result points into items, so it holds only while items lives unchanged. Null means the
// service or the account is missing.
const Json* findItem(const Json& items, std::string_view service, std::string_view account) {
  auto accounts = items.find(std::string(service));
  if (accounts == items.end()) return nullptr;
  auto data = accounts->find(std::string(account));
  if (data == accounts->end()) return nullptr;
  return &*data;
}

// Holds the lock file's exclusive lock: the read-change-write of one process
// must not lose the change of another.
class WriterLock {
 public:
  explicit WriterLock(const fs::path& file) {
    fs::path folder = file.parent_path();
    try {
      createPrivateFolders(folder);
    } catch (const std::system_error&) {
      throw StoreFailure{SecretStatus::ioError};
    }
    // The folder holds the secrets: keep it private even if something widened it.
    struct stat info {};
    // lstat does not follow a link, so a folder that is itself a symbolic link is refused.
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
      throw StoreFailure{SecretStatus::ioError};
    if ((info.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0)
      throw StoreFailure{SecretStatus::ioError};
    // The lock sits on a separate file because the secrets file is replaced on a change, and a
    // lock on the replaced file would no longer exclude later writers.
    fs::path lockPath = file;
    lockPath += ".lock";
    fd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) throw StoreFailure{SecretStatus::ioError};
    while (::flock(fd_, LOCK_EX) != 0) {
      // A signal only restarts the wait. On a real error the descriptor is closed by hand, since
      // the destructor does not run when the constructor throws.
      if (errno != EINTR) {
        ::close(fd_);
        throw StoreFailure{SecretStatus::ioError};
      }
    }
  }
  ~WriterLock() { ::close(fd_); }  // closing releases the lock
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;

 private:
  int fd_ = -1;
};

// Call only while a WriterLock is held and with items read under that same lock, or another
// process's change is lost.
void writeItems(const Json& items, const fs::path& file) {
  std::string text = dumpJson(items);
  try {
    durableWrite(asBytes(text), file);
  } catch (const std::system_error&) {
    wipe(text);
    throw StoreFailure{SecretStatus::ioError};
  }
  wipe(text);
}

}  // namespace

FileSecretStore::FileSecretStore(fs::path file) : file_(std::move(file)) {}

fs::path FileSecretStore::defaultFile() {
  return StationStorage::root() / "vault" / "secrets.json";
}

SecretLookup FileSecretStore::copy(std::string_view service, std::string_view account) {
  std::lock_guard lock(mutex_);
  try {
    Json items = readItems(file_);
    const Json* item = findItem(items, service, account);
    if (!item) return {SecretStatus::itemNotFound, std::nullopt};
    auto data = base64Decode(item->get_ref<const std::string&>());
    if (!data) return {SecretStatus::decodeError, std::nullopt};
    return {SecretStatus::success, std::move(data)};
  } catch (const StoreFailure& failure) {
    return {failure.status, std::nullopt};
  }
}

int FileSecretStore::update(std::string_view service, std::string_view account, ByteView data) {
  std::lock_guard lock(mutex_);
  try {
    WriterLock writer(file_);
    Json items = readItems(file_);
    // Returns before any write, so updating an unknown item leaves the file untouched.
    if (!findItem(items, service, account)) return SecretStatus::itemNotFound;
    items[std::string(service)][std::string(account)] = base64Encode(data);
    writeItems(items, file_);
    return SecretStatus::success;
  } catch (const StoreFailure& failure) {
    return failure.status;
  }
}

int FileSecretStore::add(std::string_view service, std::string_view account, ByteView data) {
  std::lock_guard lock(mutex_);
  try {
    WriterLock writer(file_);
    Json items = readItems(file_);
    // Tested under the lock: when two processes add the same item, one succeeds and the other gets
    // duplicateItem, with the first value kept.
    if (findItem(items, service, account)) return SecretStatus::duplicateItem;
    items[std::string(service)][std::string(account)] = base64Encode(data);
    writeItems(items, file_);
    return SecretStatus::success;
  } catch (const StoreFailure& failure) {
    return failure.status;
  }
}

}  // namespace kv
