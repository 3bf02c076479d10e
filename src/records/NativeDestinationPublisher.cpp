/*
 * Loads the provisioning from a private folder and turns the route for one connection into a
 * signed grant. load treats a missing folder or file as no provisioning, but throws if either
 * exists and fails the checks on owner, mode, type or size. grant checks the whole configuration,
 * looks up the connection's room, makes sure the key belongs to the connection, and only then
 * builds, validates and signs the lease. It returns nothing when no route names the connection.
 */
#include "records/NativeDestinationPublisher.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <set>

#include "base/Crypto.h"
#include "base/FileDescriptor.h"

namespace kv::NativeDestinationPublisher {

namespace {

[[noreturn]] void fail(Failure failure) {
  throw Error(failure);
}

// Only this user may have written or be able to read the provisioning: it
// decides which endpoints the station signs for.
bool ownedPrivately(const struct stat& status) {
  // The mask covers all group and other bits: 0600 passes, while 0640 leaves 040 and fails.
  return status.st_uid == ::geteuid() && (status.st_mode & 077) == 0;
}

}  // namespace

const char* failureName(Failure failure) {
  switch (failure) {
    case Failure::invalidProvisioning:
      return "native destination publisher: invalid provisioning";
    case Failure::unsafeFile:
      return "native destination publisher: unsafe file";
    case Failure::identityMismatch:
      return "native destination publisher: identity mismatch";
  }
  return "native destination publisher";
}

std::optional<NativeDestinationProvisioning> load(const std::filesystem::path& root) {
  auto folderPath = root / folderName;
  // O_NOFOLLOW refuses a symbolic link in place of the folder itself; links higher up in root are
  // still followed.
  FileDescriptor folder(
      ::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder.get() < 0) {
    if (errno == ENOENT) return std::nullopt;
    fail(Failure::unsafeFile);
  }
  struct stat folderStatus {};
  // Looks at the open descriptor rather than the path, so the folder checked is the one the file
  // is opened from below, even if the path is renamed meanwhile.
  if (::fstat(folder.get(), &folderStatus) != 0 || !S_ISDIR(folderStatus.st_mode) ||
      !ownedPrivately(folderStatus)) {
    fail(Failure::unsafeFile);
  }
  // Non-blocking, so that a named pipe in place of the file cannot stall us.
  FileDescriptor file(
      ::openat(folder.get(), fileName, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (file.get() < 0) {
    if (errno == ENOENT) return std::nullopt;
    fail(Failure::unsafeFile);
  }
  struct stat fileStatus {};
  // A link count above 1 means the file has a second name somewhere outside this folder's
  // protection. An empty file is refused, not taken as no provisioning.
  if (::fstat(file.get(), &fileStatus) != 0 || !S_ISREG(fileStatus.st_mode) ||
      !ownedPrivately(fileStatus) || fileStatus.st_nlink != 1 || fileStatus.st_size < 1 ||
      fileStatus.st_size > static_cast<off_t>(maximumFileBytes)) {
    fail(Failure::unsafeFile);
  }
  std::string text;
  char piece[4096];
  while (true) {
    ssize_t count = ::read(file.get(), piece, sizeof piece);
    if (count < 0) {
      // A signal interrupted the read before any data came, so it is simply repeated.
      if (errno == EINTR) continue;
      fail(Failure::unsafeFile);
    }
    if (count == 0) break;
    // The size was checked above, but the file may have grown since.
    if (text.size() + static_cast<std::size_t>(count) > maximumFileBytes) fail(Failure::unsafeFile);
    text.append(piece, static_cast<std::size_t>(count));
  }
  // JSON errors pass through with their own type, not as a Failure.
  return NativeDestinationProvisioning::fromJson(parseJson(text));
}

std::optional<NativeDestinationGrant> grant(const NativeDestinationProvisioning& configuration,
                                            const PrinterConnection& connection,
                                            std::int64_t revision, double publishedAt,
                                            ByteView receiverPrivateKey) {
  // The whole provisioning is checked first, so a faulty file fails every
  // connection alike rather than only the ones it names.
  if (configuration.version != 1 || configuration.routes.size() > maximumRoutes ||
      !NativeDestinationLease::canonicalUUID(configuration.receiverID)) {
    fail(Failure::invalidProvisioning);
  }
  // Holds views into configuration.routes, with no copies of the room names. A second insert of
  // the same room reports false.
  std::set<std::string_view> rooms;
  for (const auto& route : configuration.routes) {
    if (!rooms.insert(route.room).second) fail(Failure::invalidProvisioning);
  }
  for (const auto& route : configuration.routes) {
    if (!NativeDestinationLease::canonicalUUID(route.room)) fail(Failure::invalidProvisioning);
  }
  // Unsuitable arguments from the caller are reported with the same failure as a faulty file.
  if (connection.role != StationRole::host || !std::isfinite(publishedAt) || publishedAt < 0) {
    fail(Failure::invalidProvisioning);
  }
  auto found = std::find_if(configuration.routes.begin(), configuration.routes.end(),
                            [&](const auto& route) { return route.room == connection.id; });
  // Returns before the key is touched, so a connection without a route needs no usable key.
  if (found == configuration.routes.end()) return std::nullopt;

  auto key = Ed25519PrivateKey::fromRaw(receiverPrivateKey);
  // The peer verifies with the public key its connection carries, so a grant signed with any other
  // key would be useless to it. A connection without such a key fails too.
  if (!connection.receiverSigningPublicKey ||
      *connection.receiverSigningPublicKey != key.publicKey()) {
    fail(Failure::identityMismatch);
  }
  // The connection id serves as both shareID and peerID, as signing requires. A malformed origin
  // or route throws the lease's schema error here.
  NativeDestinationLease lease(connection.id, configuration.receiverID, connection.id,
                               found->origin, found->route, found->expiresAt, revision,
                               found->revoked);
  // The publication time also stands in for the current time. A route that has expired, or ends
  // more than 7 days after publishedAt, therefore throws the lease's expiry error; a revoked one
  // is held only to the 7 days.
  lease.validate(connection.id, revision, publishedAt, publishedAt);
  return NativeDestinationGrant::sign(lease, connection.id, receiverPrivateKey);
}

}  // namespace kv::NativeDestinationPublisher
