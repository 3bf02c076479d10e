/*
 * Builds the context strings that tie a sealed message to its session and writer's role, and the
 * "<job>/<index>" key of a partial block.
 */
#include "transport/DirectSession.h"

namespace kv {

std::string DirectSession::controlContext(StationRole role) const {
  return "direct/" + id + "/" + std::string(toString(role));
}

std::string DirectSession::signalContext(const std::string& session, StationRole role) {
  return "signal/" + session + "/" + std::string(toString(role));
}

std::string DirectSession::partialKey(const std::string& job, std::int64_t index) {
  return job + "/" + std::to_string(index);
}

}  // namespace kv
