// Where the station keeps its files: one folder per user below the XDG data
// folder ($XDG_DATA_HOME/Kestrovane, default ~/.local/share/Kestrovane), found
// anew on every call. Files below it are written with durableWrite (declared
// in base/DurableWrite.h, included here for the callers).
#pragma once

#include <chrono>
#include <filesystem>

#include "base/DurableWrite.h"

namespace kv {

class StationStorage {
 public:
  // Folders below the root.
  static constexpr const char* jobsFolder = "jobs";
  static constexpr const char* capabilitiesFolder = "capabilities";
  static constexpr const char* payloadsFolder = "payloads";
  static constexpr const char* spoolFolder = "incoming";
  static constexpr const char* nativeProvisioningFolder = "native-provisioning";
  static constexpr const char* transportProbesFolder = "transport-probes";

  // The storage root. The data folder above it is created (0700) when missing;
  // the root itself comes into being with the first write below it.
  static std::filesystem::path root();

  // A new, empty folder "Kestrovane-Pairing-<UUID in capitals>" (0700) directly
  // in the temporary folder; the caller holds it (FolderLock) while it runs
  // and deletes it after use.
  static std::filesystem::path isolatedPairingRoot();

  // A folder of an ended run (one nobody holds) counts as left over once it
  // has not changed for this long: time enough for a run to lock the folder
  // it has just made.
  static constexpr std::chrono::seconds abandonedAge{60};

  // Removes the isolated pairing roots that ended runs of this user left in
  // the temporary folder (a run ended by SIGKILL cannot delete its own).
  // Folders held by a running test, younger than abandonedAge, of another
  // user, and other names stay. Never fails.
  static void discardAbandonedPairingRoots();

  // Removes what an interrupted run left in the spool folder: entries whose
  // extension is exactly "spool" or "tmp". Other entries stay.
  static void discardInterruptedInput(const std::filesystem::path& root);
};

}  // namespace kv
