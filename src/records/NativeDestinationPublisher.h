// Turns the station's provisioning of native destinations into signed grants for
// the capabilities of its host connections. Stateless: every publication reads
// the provisioning file anew, so an edit takes effect with the next one and a
// deleted file ends all grants.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/Bytes.h"
#include "records/CheckFailure.h"
#include "records/NativeDestinationGrant.h"
#include "records/NativeDestinationProvisioning.h"
#include "records/TransferModels.h"

namespace kv::NativeDestinationPublisher {

enum class Failure {
  invalidProvisioning,  // the provisioning, connection or publication time is unusable
  unsafeFile,           // the folder or file fails an owner, type, mode, link or size rule
  identityMismatch,     // the signing key is not the one the connection expects
};
using Error = CheckFailure<Failure>;
const char* failureName(Failure failure);

// The folder below the storage root and the file in it.
inline constexpr const char* folderName = "native-provisioning";
inline constexpr const char* fileName = "destinations.json";
inline constexpr std::size_t maximumFileBytes = 65536;
inline constexpr std::size_t maximumRoutes = 32;

// Reads root/native-provisioning/destinations.json. None when the folder or the
// file does not exist; Error(unsafeFile) when either is a link, not of its type,
// not owned by this user, open to group or others, the file has another hard
// link or is empty or larger than 64 KiB; JsonError for a malformed form.
std::optional<NativeDestinationProvisioning> load(const std::filesystem::path& root);

// The signed grant for connection's route, bound to the capability revision and
// publication time it will be published with; none when the provisioning has no
// route for the connection (a host connection; its id is the relay room). Throws Error,
// NativeDestinationLease::Error or the crypto layer's error for an unreadable private key.
std::optional<NativeDestinationGrant> grant(const NativeDestinationProvisioning& configuration,
                                            const PrinterConnection& connection,
                                            std::int64_t revision, double publishedAt,
                                            ByteView receiverPrivateKey);

}  // namespace kv::NativeDestinationPublisher
