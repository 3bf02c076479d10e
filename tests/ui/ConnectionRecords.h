// Connection records as the model's connection list holds them, for interface
// tests that set the list themselves.
#pragma once

#include <string>

#include "records/TransferModels.h"

namespace kv::test {

inline PrinterConnection connectionRecord(const std::string& id, const std::string& name,
                                          StationRole role) {
  PrinterConnection record;
  record.id = id;
  record.name = name;
  record.role = role;
  return record;
}

// A peer connection (a row of the client tab) on the first loopback port.
inline PrinterConnection peerRecord(const std::string& id, const std::string& name) {
  PrinterConnection record = connectionRecord(id, name, StationRole::peer);
  record.localPort = 18640;
  return record;
}

}  // namespace kv::test
