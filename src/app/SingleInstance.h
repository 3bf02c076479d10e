// Keeps the station to one running process per user: the first holds an
// exclusive lock on "instance.lock" for its whole life and listens on
// "instance.sock" beside it; a later start finds the lock taken and asks the
// holder to come forward through that socket. The folder is
// "$XDG_RUNTIME_DIR/Kestrovane" (0700), or the data folder when the variable
// is unset.
//
//   kv::SingleInstance instance;
//   if (instance.otherRunning()) { instance.activateOther(); /* say so, end */ }
//   instance.listen(mainExecutor, [] { reopen(); });
//
// A lock that cannot be made at all counts as no other instance: the check has
// no failure of its own. Activations are taken only from processes of this
// user (checked with SO_PEERCRED).
#pragma once

#include <asio.hpp>
#include <filesystem>
#include <functional>
#include <memory>

namespace kv {

class SingleInstance {
 public:
  // The message a later start sends.
  static constexpr std::string_view activation = "activate\n";

  // "$XDG_RUNTIME_DIR/Kestrovane", else the data folder "$XDG_DATA_HOME/Kestrovane".
  static std::filesystem::path defaultFolder();

  // Creates the folder (0700) and tries the lock once.
  explicit SingleInstance(std::filesystem::path folder = defaultFolder());
  ~SingleInstance();  // stops listening; the lock goes with the process's descriptor
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Another process holds the lock.
  bool otherRunning() const { return otherRunning_; }
  // This process holds the lock (false also when it could not be made).
  bool holds() const { return lockFd_ >= 0; }
  const std::filesystem::path& folder() const { return folder_; }
  std::filesystem::path lockFile() const { return folder_ / "instance.lock"; }
  std::filesystem::path socketFile() const { return folder_ / "instance.sock"; }

  // Sends the holder one activation; false when it could not be delivered.
  bool activateOther() const;

  // As the holder: takes activations on the socket and calls onReopen on the
  // main executor for each. Does nothing unless holds().
  void listen(asio::any_io_executor main, std::function<void()> onReopen);

 private:
  struct Listener;
  std::filesystem::path folder_;
  int lockFd_ = -1;
  bool otherRunning_ = false;
  std::shared_ptr<Listener> listener_;
};

}  // namespace kv
