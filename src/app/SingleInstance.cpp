/*
 * Settles which process may run by a non-blocking flock on the lock file, then uses a Unix socket
 * only to pass a fixed message to the winner. The constructor fixes the outcome once: lock held,
 * other process running, or a failure text. A holder goes on to listen, whose thread checks each
 * caller and posts the callback to the main executor; a later start calls activateOther instead.
 * Failures around the socket cost activations but leave the lock as it is.
 */
#include "app/SingleInstance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "app/AppText.h"
#include "base/DurableWrite.h"
#include "records/StationStorage.h"

namespace kv {

namespace {

// The terminating null must fit too: with Linux's 108-byte sun_path, a path of 107 bytes is
// accepted and one of 108 is refused rather than cut short.
bool socketAddress(const std::filesystem::path& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  if (text.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return true;
}

void closeQuietly(int fd) {
  if (fd >= 0) ::close(fd);
}

}  // namespace

struct SingleInstance::Listener {
  int socketFd = -1;
  int stopPipe[2] = {-1, -1};
  std::thread thread;

  // The order matters: the byte wakes the thread from its endless poll, the join waits until it
  // has left serve, and only then are the descriptors it polls closed. A listener that was dropped
  // half built has no thread and may still hold -1 descriptors, which are skipped.
  ~Listener() {
    if (stopPipe[1] >= 0) {
      char stop = 1;
      [[maybe_unused]] auto written = ::write(stopPipe[1], &stop, 1);
    }
    if (thread.joinable()) thread.join();
    closeQuietly(socketFd);
    closeQuietly(stopPipe[0]);
    closeQuietly(stopPipe[1]);
  }

  // Reads what one caller sends (a short message, then the end) and tells
  // whether it is an activation from this user.
  static bool activationFrom(int client) {
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
        peer.uid != ::getuid())
      return false;
    // Callers are served one after another on the single thread, so a silent one must not block
    // it: a read that gets nothing for two seconds fails and ends the loop.
    timeval limit{2, 0};
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string message;
    char buffer[64];
    // The activation has 9 bytes. With exactly 9 read the loop goes on, so that a tenth byte would
    // show and spoil the match; beyond 9 it stops, which bounds what a caller can make this
    // process store.
    while (message.size() <= activation.size()) {
      ssize_t got = ::read(client, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      message.append(buffer, static_cast<std::size_t>(got));
    }
    return message == activation;
  }

  void serve(asio::any_io_executor main, std::function<void()> onReopen) {
    while (true) {
      pollfd waits[2] = {{socketFd, POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
      if (::poll(waits, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // The stop pipe is looked at before the socket, so a waiting caller cannot delay the
      // shutdown.
      if (waits[1].revents) return;
      if (!(waits[0].revents & POLLIN)) continue;
      int client = ::accept4(socketFd, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      bool activate = activationFrom(client);
      ::close(client);
      if (activate) asio::post(main, onReopen);
    }
  }
};

namespace {

// The socket's folder: "$XDG_RUNTIME_DIR/Kestrovane", else the storage root.
std::filesystem::path defaultSocketFolder(const std::filesystem::path& root) {
  // An unset, empty or relative value falls back to the storage root.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/') return std::filesystem::path(runtime) / "Kestrovane";
  return root;
}

std::string lockFailure(const std::filesystem::path& file, int error) {
  return std::string(AppText::instanceLockFailed) + file.string() + AppText::instanceLockFailedEnd +
         std::generic_category().message(error) + ").";
}

}  // namespace

SingleInstance::Places SingleInstance::defaultPlaces() {
  Places places;
  try {
    places.lockFolder = StationStorage::root();
    places.socketFolder = defaultSocketFolder(places.lockFolder);
  } catch (const std::exception& error) {
    places.failure = error.what();  // no home folder, a folder that cannot be made: their own text
  }
  return places;
}

SingleInstance::SingleInstance() : SingleInstance(defaultPlaces()) {}

// When no storage root was found, the lock folder is empty and the delegated constructor returns
// before touching the disk; the failure is then filled in here.
SingleInstance::SingleInstance(Places places)
    : SingleInstance(std::move(places.lockFolder), std::move(places.socketFolder)) {
  if (places.failure) failure_ = std::move(places.failure);
}

SingleInstance::SingleInstance(std::filesystem::path folder) : SingleInstance(folder, folder) {}

SingleInstance::SingleInstance(std::filesystem::path lockFolder, std::filesystem::path socketFolder)
    : lockFolder_(std::move(lockFolder)), socketFolder_(std::move(socketFolder)) {
  if (lockFolder_.empty()) return;  // no storage root: the caller's failure
  try {
    createPrivateFolders(lockFolder_);
  } catch (const std::exception& error) {
    failure_ = error.what();  // names the folder that could not be made
    return;
  }
  // The socket is only for activations: a folder that cannot be made costs
  // those, not the lock.
  std::error_code ignored;
  std::filesystem::create_directories(socketFolder_, ignored);
  ::chmod(socketFolder_.c_str(), 0700);
  // O_NOFOLLOW makes a symbolic link at this name an error. O_CLOEXEC matters for the lock itself:
  // a flock lasts while any copy of the descriptor is open, so a program started from here could
  // otherwise keep it after this process ends.
  int fd = ::open(lockFile().c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    failure_ = lockFailure(lockFile(), errno);
    return;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    lockFd_ = fd;  // held for the life of the process (closed only with it)
    return;
  }
  // Saved first because close may overwrite errno.
  int error = errno;
  ::close(fd);
  if (error == EWOULDBLOCK)
    otherRunning_ = true;
  else
    failure_ = lockFailure(lockFile(), error);
}

// The thread is joined before the lock is let go, so no new holder starts while this one still
// serves. The socket file stays on disk.
SingleInstance::~SingleInstance() {
  listener_.reset();
  if (lockFd_ >= 0) ::close(lockFd_);
}

bool SingleInstance::activateOther() const {
  sockaddr_un address;
  if (!socketAddress(socketFile(), address)) return false;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // MSG_NOSIGNAL turns a vanished holder into a false result instead of a SIGPIPE. True means only
  // that the kernel took the bytes.
  bool sent = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
              ::send(fd, activation.data(), activation.size(), MSG_NOSIGNAL) ==
                  static_cast<ssize_t>(activation.size());
  ::close(fd);
  return sent;
}

void SingleInstance::listen(asio::any_io_executor main, std::function<void()> onReopen) {
  if (!holds() || listener_) return;
  sockaddr_un address;
  if (!socketAddress(socketFile(), address)) return;
  // Kept local until everything has succeeded: an early return destroys it, which closes what was
  // opened.
  auto listener = std::make_shared<Listener>();
  listener->socketFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener->socketFd < 0 || ::pipe2(listener->stopPipe, O_CLOEXEC) != 0) return;
  // Holding the lock makes a socket file left by an ended holder ours to replace.
  ::unlink(address.sun_path);
  if (::bind(listener->socketFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener->socketFd, 4) != 0)
    return;
  ::chmod(address.sun_path, 0600);
  // The raw pointer stays valid because the destructor joins this thread first.
  listener->thread = std::thread([raw = listener.get(), main = std::move(main),
                                  onReopen = std::move(onReopen)] { raw->serve(main, onReopen); });
  listener_ = std::move(listener);
}

}  // namespace kv
