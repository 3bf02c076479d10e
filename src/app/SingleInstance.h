// Keeps the station to one running process per storage root: the first holds
// an exclusive lock on "instance.lock" in the storage root for its whole life
// (where the exclusive resource is, so starts with and without
// XDG_RUNTIME_DIR meet at the same lock) and listens on "instance.sock" in
// "$XDG_RUNTIME_DIR/Kestrovane" (the storage root when the variable is
// unset); a later start finds the lock taken and asks the holder to come
// forward through that socket.
//
//   kv::SingleInstance instance;
//   if (instance.failure()) { /* say *instance.failure(), end with 1 */ }
//   if (instance.otherRunning()) { instance.activateOther(); /* say so, end */ }
//   instance.listen(mainExecutor, [] { reopen(); });
//
// A lock that cannot be made (the folder cannot be created, the lock file is
// a link or cannot be opened or locked) is a failure with a German text: the
// start must not run beside another. Activations are taken only from
// processes of this user (checked with SO_PEERCRED).
#pragma once

#include <asio.hpp>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kv {

class SingleInstance {
 public:
  // The message a later start sends.
  static constexpr std::string_view activation = "activate\n";

  // The lock in the storage root, the socket in the runtime folder.
  SingleInstance();
  // Lock and socket in one folder (tests).
  explicit SingleInstance(std::filesystem::path folder);
  // Creates both folders (0700) and tries the lock once.
  SingleInstance(std::filesystem::path lockFolder, std::filesystem::path socketFolder);
  ~SingleInstance();  // stops listening; the lock goes with the process's descriptor
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // The lock could not be made: why, in German, naming the lock file.
  const std::optional<std::string>& failure() const { return failure_; }
  // Another process holds the lock.
  bool otherRunning() const { return otherRunning_; }
  // This process holds the lock.
  bool holds() const { return lockFd_ >= 0; }
  std::filesystem::path lockFile() const { return lockFolder_ / "instance.lock"; }
  std::filesystem::path socketFile() const { return socketFolder_ / "instance.sock"; }

  // Sends the holder one activation; false when it could not be delivered.
  bool activateOther() const;

  // As the holder: takes activations on the socket and calls onReopen on the
  // main executor for each. Does nothing unless holds().
  void listen(asio::any_io_executor main, std::function<void()> onReopen);

 private:
  struct Listener;
  struct Places {
    std::filesystem::path lockFolder;
    std::filesystem::path socketFolder;
    std::optional<std::string> failure;  // the storage root cannot be found or made
  };
  static Places defaultPlaces();
  explicit SingleInstance(Places places);

  std::filesystem::path lockFolder_;
  std::filesystem::path socketFolder_;
  int lockFd_ = -1;
  bool otherRunning_ = false;
  std::optional<std::string> failure_;
  std::shared_ptr<Listener> listener_;
};

}  // namespace kv
