// What the relay holds in memory: enrolled devices and rooms with their
// mailboxes, jobs and blocks. Plain data; RelayService guards it with one lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/Bytes.h"

namespace kv::relay {

enum class Role { host, peer };

struct SignalBox {
  std::optional<std::string> session;
  std::optional<std::string> ciphertext;
  double writtenAt = 0;
};

struct ConnectionTest {
  std::string requestID;
  std::string request;
  std::optional<std::string> response;
  double createdAt = 0;
};

struct RelayJob {
  // The id as the first call about the job wrote it. Lookups ignore case (ids
  // are UUIDs); lists give the id back as it was written, because the two
  // computers compare job ids as text.
  std::string id;
  // Transfer: present from the announcement until the job expires.
  bool announced = false;
  std::string manifest;
  std::int64_t size = 0;
  int chunks = 0;
  std::vector<std::shared_ptr<const std::string>> blocks;  // one slot per block
  bool ready = false;
  bool consumed = false;
  bool expired = false;
  std::optional<std::string> command;
  // The host's latest report.
  std::optional<std::string> status;
  std::int64_t revision = 0;
  double announcedAt = 0;
  double updatedAt = 0;
  std::uint64_t bytes = 0;  // blocks and texts held for this job
};

struct Room {
  std::string id;
  std::string creatorKey;     // raw public key of the device that created it
  double lastUsed = 0;        // the last call of its host or peer
  std::string hostTokenHash;  // SHA-256 of the token; tokens are not kept
  std::optional<std::string> peerTokenHash;
  std::string invitationHash;
  double claimExpires = 0;
  std::optional<Bytes> hostKey, peerKey;  // pinned by the first binding
  std::optional<std::string> capability;
  std::int64_t capabilityRevision = 0;
  std::optional<double> capabilitySeen;
  std::optional<ConnectionTest> test;
  SignalBox signals[2];  // by Role
  std::map<std::string, RelayJob> jobs;
  std::vector<std::string> jobOrder;  // announcement order, for the lists
  std::uint64_t textBytes = 0;        // records outside jobs
};

}  // namespace kv::relay
