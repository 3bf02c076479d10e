// The one observable wrapper of the process around the update framework: it
// owns the updater, mirrors its can-check state and automatic-check flag for
// the views (each with a change signal, on the main executor), and starts the
// updater once when launching has finished.
//
//   auto& updater = kv::DirectUpdater::shared();
//   updater.start();                                  // launch finished; once
//   button.setEnabled(updater.canCheckForUpdates());
#pragma once

#include <asio.hpp>
#include <memory>

#include "app/Signal.h"
#include "app/SoftwareUpdater.h"

namespace kv {

class DirectUpdater {
 public:
  // The process's wrapper over the package-managed back-end and the standard
  // settings, made on first use on the main executor named by
  // useMainExecutor (the headless MainLoop's when none was named).
  static DirectUpdater& shared();
  // Names the main executor of shared(); only before its first use.
  static void useMainExecutor(asio::any_io_executor main);

  // Reads the updater's flag and subscribes to its can-check state, whose
  // values arrive through main.
  DirectUpdater(std::unique_ptr<SoftwareUpdater> updater, asio::any_io_executor main);
  ~DirectUpdater();
  DirectUpdater(const DirectUpdater&) = delete;
  DirectUpdater& operator=(const DirectUpdater&) = delete;

  bool canCheckForUpdates() const { return canCheck_; }
  bool automaticallyChecksForUpdates() const { return automatic_; }
  // Writes the flag back to the updater only when it differs.
  void setAutomaticallyChecksForUpdates(bool on);
  bool started() const { return started_; }

  // Starts the updater once and takes over its flag; later calls do nothing.
  void start();
  // A check the user asked for.
  void checkForUpdates();

  Signal<> canCheckForUpdatesChanged;
  Signal<> automaticallyChecksForUpdatesChanged;

 private:
  struct Alive {
    DirectUpdater* owner;
  };
  std::unique_ptr<SoftwareUpdater> updater_;
  bool canCheck_ = false;
  bool automatic_ = false;
  bool started_ = false;
  std::shared_ptr<Alive> alive_;
};

}  // namespace kv
