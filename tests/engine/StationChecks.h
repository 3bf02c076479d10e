// Small checks over two stations for the connection tests: counting the
// relay's log lines, a node's connection and its stored list.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>

#include "fixtures/EngineStation.h"
#include "fixtures/FixtureProcess.h"
#include "fixtures/RelayProcess.h"

namespace kv::test {

using Json = nlohmann::json;

// How many lines of the relay's log begin with prefix ("METHOD PATH STATUS").
inline int logCount(const std::string& log, const std::string& prefix) {
  std::istringstream lines(log);
  int count = 0;
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(prefix, 0) == 0) ++count;
  return count;
}

// Waits until the relay's log holds count lines that begin with prefix. The
// relay writes a line once its reply is sent, so a caller that has the reply
// may be ahead of the log.
inline bool logReaches(const RelayProcess& relay, const std::string& prefix, int count) {
  return waitUntil([&] { return logCount(relay.logText(), prefix) >= count; },
                   std::chrono::seconds(20), std::chrono::milliseconds(5));
}

// The node's connection with the id as its overview shows it.
inline Json connectionIn(EngineStation& station, const std::string& id) {
  auto overview = station.overview();
  for (const auto& connection : overview["connections"])
    if (connection["id"] == id) return connection;
  throw std::runtime_error("no connection " + id);
}

// The same connection as the node's vault stores it (null when there is none).
inline Json storedConnection(EngineStation& station, const std::string& id) {
  auto stations = station.require("vault-stations")["stations"];
  if (stations.is_null()) return nullptr;
  for (const auto& connection : stations)
    if (connection["id"] == id) return connection;
  return nullptr;
}

inline Json jobIn(EngineStation& station, const std::string& id) {
  return station.require("job " + id)["job"];
}

}  // namespace kv::test
