#include "records/PrintPermission.h"

#include "base/Uuid.h"

namespace kv::PrintPermission {

bool allows(std::optional<bool> readOnly, const std::optional<std::string>& allowedJobID,
            const std::optional<std::string>& jobID) {
  if (!readOnly.value_or(false)) return true;
  if (!allowedJobID || !jobID) return false;
  if (!isUuid(*jobID)) return false;
  // Exact text comparison: the same id in other letters is not admitted.
  return *allowedJobID == *jobID;
}

}  // namespace kv::PrintPermission
