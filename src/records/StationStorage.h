// Where the station keeps its files: one folder per user below the XDG data
// folder ($XDG_DATA_HOME/Kestrovane, default ~/.local/share/Kestrovane), found
// anew on every call. Files below it are written with durableWrite (declared
// in base/DurableWrite.h, included here for the callers).
#pragma once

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
  // in the temporary folder; the caller deletes it after use.
  static std::filesystem::path isolatedPairingRoot();

  // Removes what an interrupted run left in the spool folder: entries whose
  // extension is exactly "spool" or "tmp". Other entries stay.
  static void discardInterruptedInput(const std::filesystem::path& root);
};

}  // namespace kv
