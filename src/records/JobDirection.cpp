/*
 * Turns a job direction into its name and back; the parser compares with toString's own output, so
 * the two cannot disagree.
 */
#include "records/JobDirection.h"

namespace kv {

std::string_view toString(JobDirection direction) {
  switch (direction) {
    case JobDirection::incoming:
      return "incoming";
    case JobDirection::outgoing:
      return "outgoing";
    case JobDirection::unknown:
      break;
  }
  // A value cast from outside the enum ends here too.
  return "unknown";
}

std::optional<JobDirection> jobDirectionFromString(std::string_view text) {
  for (auto direction : {JobDirection::incoming, JobDirection::outgoing, JobDirection::unknown})
    if (toString(direction) == text) return direction;
  return std::nullopt;
}

}  // namespace kv
