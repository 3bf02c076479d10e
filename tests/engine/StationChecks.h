// Small checks over two stations for the connection tests: a node's
// connection, its stored list and its jobs. The relay's log is read with
// RoadTestSupport's count and logged.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "engine/RoadTestSupport.h"
#include "fixtures/EngineStation.h"
#include "fixtures/FixtureProcess.h"
#include "fixtures/RelayProcess.h"

namespace kv::test {

using Json = nlohmann::json;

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
