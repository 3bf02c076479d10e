// Whether a job may print while a share is paused (read-only): only the one
// test job the host admitted.
#pragma once

#include <optional>
#include <string>

namespace kv::PrintPermission {

bool allows(std::optional<bool> readOnly, const std::optional<std::string>& allowedJobID,
            const std::optional<std::string>& jobID);

}  // namespace kv::PrintPermission
