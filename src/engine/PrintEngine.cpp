/*
 * Builds the print engine from its storage folder and gives access to what it then holds. Creation
 * reads the jobs first, where a failure ends creation, and then the capabilities, where a bad
 * snapshot is skipped. From then on the tables belong to the engine's strand: the awaitable
 * readers run there and hand out copies, while findConnection and activeConnection return pointers
 * into the connection list. writeConnections replaces that whole list, so such a pointer must not
 * be kept past a call of it or across a wait.
 */
#include "engine/PrintEngine.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <system_error>
#include <utility>

#include "base/FileDescriptor.h"
#include "base/Json.h"
#include "base/SettingsStore.h"
#include "base/Uuid.h"
#include "engine/EngineText.h"
#include "records/ConnectionVault.h"
#include "records/StationStorage.h"
#include "records/TransferCrypto.h"
#include "records/TransferError.h"

namespace kv {

namespace {

// The whole file; the file system's error when it cannot be read. Never
// follows a final symbolic link: the engine's folders hold only its own files.
std::string readFileText(const std::filesystem::path& path) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!file) throw std::system_error(errno, std::generic_category(), "read " + path.string());
  std::string text;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    if (n < 0) {
      // A signal arrived before any byte was read; the file position has not moved, so the read is
      // simply repeated.
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "read " + path.string());
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

// A job file's record; one that does not decode is named in the error.
StoredPrintJob readJobFile(const std::filesystem::path& path) {
  // Read outside the try block, so a file system error leaves as it is and only a decoding error
  // is reworded with the path.
  auto text = readFileText(path);
  try {
    return StoredPrintJob::fromJson(parseJson(text));
  } catch (const JsonError& error) {
    throw TransferError(EngineText::jobFileInvalid + path.string() + EngineText::jobFileInvalidEnd +
                        error.what() + ").");
  }
}

}  // namespace

std::shared_ptr<PrintEngine> PrintEngine::create(std::filesystem::path root,
                                                 std::vector<PrinterConnection> connections,
                                                 bool persistConnections, Options options,
                                                 Runtime& runtime) {
  // The constructor is private, out of reach of std::make_shared. The shared_ptr must exist before
  // any operation runs, because those call shared_from_this.
  std::shared_ptr<PrintEngine> engine(new PrintEngine(
      std::move(root), std::move(connections), persistConnections, std::move(options), runtime));
  // Nobody else holds the engine yet, so the files are read without the strand.
  engine->loadJobs();
  engine->loadCapabilities();
  return engine;
}

// Members are initialised in the order the header declares them. The settings, hooks and direct
// transport read options_, not the parameter, which has been moved from by then; options_ must
// therefore stay declared ahead of them.
PrintEngine::PrintEngine(std::filesystem::path root, std::vector<PrinterConnection> connections,
                         bool persistConnections, Options options, Runtime& runtime)
    : root_(std::move(root)),
      options_(std::move(options)),
      settings_(options_.settings ? options_.settings : &SettingsStore::standard()),
      hooks_(options_.hooks),
      executor_(runtime),
      runtime_(runtime),
      connections_(std::move(connections)),
      directTransport_(DirectTransport::create(options_.direct, runtime)),
      persistConnections_(persistConnections) {}

PrintEngine::~PrintEngine() = default;

void PrintEngine::loadJobs() {
  auto folder = root_ / StationStorage::jobsFolder;
  createPrivateFolders(folder);
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const auto& path = entry.path();
    if (path.extension() != ".json") continue;
    auto job = readJobFile(path);
    // One bad id stops the whole creation. The check comes before the id is used to release blocks
    // or as a key of the table.
    if (!isUuid(job.id) || !isUuid(job.room)) throw TransferError(EngineText::invalidJobStore);
    if (job.report.phase.terminal() || handedOff(job.report.phase)) {
      // What a finished or handed-off job no longer needs goes on every start,
      // so a crash between the phase step's two saves leaves nothing behind.
      job.ciphertext.reset();
      // Failing to remove old blocks does not keep the engine from starting, whereas a failed
      // rewrite of the job file just below does.
      releaseBlocksQuietly(job.id);
      durableWrite(asBytes(dumpJson(job.toJson())), path, options_.fileWrites);
    }
    // std::move is only a cast here: the key is read from job.id before the assignment empties the
    // job.
    jobs_[job.id] = std::move(job);
  }
  // The loopback printer that took a job's Create-Job is gone with the last
  // run: no Send-Document can follow, so such a job would wait for good.
  failWaitingForDocument(std::numeric_limits<double>::infinity(),
                         EngineText::documentLostAtRestart);
}

void PrintEngine::loadCapabilities() {
  for (const auto& connection : connections_) {
    // The id becomes a file name in snapshotFile, so anything but a UUID is passed over before a
    // path is built.
    if (!isUuid(connection.id)) continue;
    try {
      auto snapshot =
          EncryptedSnapshot::fromJson(parseJson(readFileText(snapshotFile(connection.id))));
      if (!snapshot.ciphertext) continue;
      // The context names the revision, as in peerTick: a snapshot of revision 7 is opened with
      // "capability/7". The right side is evaluated before the subscript, so a failed open adds no
      // empty entry that createPending would take for a held capability. Without an entry peerTick
      // counts the held revision as 0 and takes the relay's snapshot again.
      capabilities_[connection.id] = TransferCrypto::open<PrinterCapability>(
          *snapshot.ciphertext, connection, "capability/" + std::to_string(snapshot.revision));
    } catch (const std::exception&) {
      // A missing, unreadable or foreign snapshot only means no capability yet.
    }
  }
}

asio::awaitable<EngineOverview> PrintEngine::overview() {
  return executor_.run([self = shared_from_this()]() -> asio::awaitable<EngineOverview> {
    EngineOverview overview;
    // Nothing suspends between these copies, so all five tables show the same moment.
    overview.connections = self->connections_;
    overview.jobs = self->listJobs(JobOrder::newestFirst);
    overview.capabilities = self->capabilities_;
    overview.lastSeen = self->lastSeen_;
    overview.errors = self->errors_;
    co_return overview;
  });
}

asio::awaitable<std::optional<PrinterCapability>> PrintEngine::capability(std::string room) {
  return executor_.run(
      [self = shared_from_this(), room]() -> asio::awaitable<std::optional<PrinterCapability>> {
        auto found = self->capabilities_.find(room);
        if (found == self->capabilities_.end()) co_return std::nullopt;
        co_return found->second;
      });
}

asio::awaitable<std::optional<StoredPrintJob>> PrintEngine::storedJob(std::string id) {
  return executor_.run(
      [self = shared_from_this(), id]() -> asio::awaitable<std::optional<StoredPrintJob>> {
        auto found = self->jobs_.find(id);
        if (found == self->jobs_.end()) co_return std::nullopt;
        co_return found->second;
      });
}

// The id is not checked here; callers must pass one already known to be a UUID.
std::filesystem::path PrintEngine::jobFile(const std::string& id) const {
  return root_ / StationStorage::jobsFolder / (id + ".json");
}

std::filesystem::path PrintEngine::snapshotFile(const std::string& room) const {
  return root_ / StationStorage::capabilitiesFolder / (room + ".json");
}

void PrintEngine::writeConnections(std::vector<PrinterConnection> list) {
  // If the vault throws, neither the list nor the port holds have changed.
  if (persistConnections_) ConnectionVault::write(list, ConnectionVault::stationsAccount);
  connections_ = std::move(list);
  // A port whose connection was revoked before its printer took it goes back.
  std::erase_if(portHolds_, [this](const auto& held) {
    // This looks at the new list, so it must follow the assignment. A hold on 18642 stays only
    // while an unrevoked peer connection has that localPort; a hold entered before its connection
    // is listed would be dropped by the next write.
    return std::none_of(connections_.begin(), connections_.end(), [&](const auto& connection) {
      return connection.role == StationRole::peer && !connection.revoked &&
             connection.localPort == held.first;
    });
  });
}

const PrinterConnection* PrintEngine::findConnection(const std::string& id) const {
  for (const auto& connection : connections_)
    if (connection.id == id) return &connection;
  return nullptr;
}

const PrinterConnection* PrintEngine::activeConnection(const std::string& id,
                                                       StationRole role) const {
  // A revoked entry does not end the search, so a later active one with the same id and role is
  // still found.
  for (const auto& connection : connections_)
    if (connection.id == id && connection.role == role && !connection.revoked) return &connection;
  return nullptr;
}

bool PrintEngine::revokedMeanwhile(const std::string& id) const {
  const auto* connection = findConnection(id);
  // An id missing from the list gives false, not true; only a listed, revoked connection makes a
  // waiting pass stop.
  return connection && connection->revoked;
}

std::set<std::string> PrintEngine::activeIDs() const {
  std::set<std::string> ids;
  for (const auto& connection : connections_)
    if (!connection.revoked) ids.insert(connection.id);
  return ids;
}

}  // namespace kv
