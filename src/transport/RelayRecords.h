// The records the relay interface carries, each with its JSON form: member
// names equal the field names, optional fields are left out when absent and
// may be missing or null on input, unknown members are ignored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/Json.h"
#include "records/JobPhase.h"

namespace kv {

// Reply of the room creation. room must be a UUID (it names files later) and
// the tokens must be printable ASCII without spaces (they become headers).
struct RoomCreated {
  std::string room;
  std::string hostToken;
  std::string invitation;
  double expires = 0;

  Json toJson() const;
  static RoomCreated read(const JsonReader& reader);
  friend bool operator==(const RoomCreated&, const RoomCreated&) = default;
};

struct ClaimRequest {
  std::string invitation;

  Json toJson() const;
  static ClaimRequest read(const JsonReader& reader);
  friend bool operator==(const ClaimRequest&, const ClaimRequest&) = default;
};

struct RoomClaimed {
  std::string peerToken;

  Json toJson() const;
  static RoomClaimed read(const JsonReader& reader);
  friend bool operator==(const RoomClaimed&, const RoomClaimed&) = default;
};

// An acknowledgement; ok is required but never acted on.
struct RelayResult {
  bool ok = false;

  Json toJson() const;
  static RelayResult read(const JsonReader& reader);
  friend bool operator==(const RelayResult&, const RelayResult&) = default;
};

struct CipherUpload {
  std::string ciphertext;
  std::optional<std::int64_t> revision;
  std::optional<bool> terminal;  // never set by this program

  Json toJson() const;
  static CipherUpload read(const JsonReader& reader);
  friend bool operator==(const CipherUpload&, const CipherUpload&) = default;
};

struct SignalPacket {
  std::optional<std::string> session;
  std::optional<std::string> ciphertext;

  Json toJson() const;
  static SignalPacket read(const JsonReader& reader);
  friend bool operator==(const SignalPacket&, const SignalPacket&) = default;
};

struct RelayStatusItem {
  std::string id;
  std::optional<std::string> ciphertext;
  std::int64_t revision = 0;
  std::optional<std::int64_t> expired;

  // Only the value 1 means the relay let the transfer expire.
  bool hasExpired() const { return expired == 1; }

  Json toJson() const;
  static RelayStatusItem read(const JsonReader& reader);
  friend bool operator==(const RelayStatusItem&, const RelayStatusItem&) = default;
};

struct RelayStatusList {
  std::vector<RelayStatusItem> jobs;

  Json toJson() const;
  static RelayStatusList read(const JsonReader& reader);
  friend bool operator==(const RelayStatusList&, const RelayStatusList&) = default;
};

struct StreamRelayJob {
  std::string id;
  std::string ciphertext;
  std::int64_t size = 0;
  std::int64_t chunks = 0;
  std::int64_t ready = 0;
  std::int64_t consumed = 0;
  std::optional<std::string> command;

  // The host fetches a job only when it is committed (ready exactly 1) and not
  // yet taken (consumed 0).
  bool fetchable() const { return ready == 1 && consumed == 0; }

  Json toJson() const;
  static StreamRelayJob read(const JsonReader& reader);
  friend bool operator==(const StreamRelayJob&, const StreamRelayJob&) = default;
};

struct StreamJobList {
  std::vector<StreamRelayJob> jobs;

  Json toJson() const;
  static StreamJobList read(const JsonReader& reader);
  friend bool operator==(const StreamJobList&, const StreamJobList&) = default;
};

struct StreamManifestUpload {
  std::string ciphertext;
  std::int64_t size = 0;
  std::int64_t chunks = 0;

  Json toJson() const;
  static StreamManifestUpload read(const JsonReader& reader);
  friend bool operator==(const StreamManifestUpload&, const StreamManifestUpload&) = default;
};

struct StreamChunkReceipt {
  std::vector<std::int64_t> received;
  bool consumed = false;

  Json toJson() const;
  static StreamChunkReceipt read(const JsonReader& reader);
  friend bool operator==(const StreamChunkReceipt&, const StreamChunkReceipt&) = default;
};

struct StreamStatusUpload {
  std::string ciphertext;
  std::int64_t revision = 0;
  bool terminal = false;
  bool received = false;
  bool handedOff = false;

  // The flags follow from the job's phase: terminal as the phase says,
  // received from atRelay on, handedOff from submitted to unconfirmed.
  static StreamStatusUpload forPhase(std::string ciphertext, std::int64_t revision, JobPhase phase);

  Json toJson() const;
  static StreamStatusUpload read(const JsonReader& reader);
  friend bool operator==(const StreamStatusUpload&, const StreamStatusUpload&) = default;
};

struct HealthReply {
  bool ok = false;
  std::int64_t protocolVersion = 0;
  std::string node;

  Json toJson() const;
  static HealthReply read(const JsonReader& reader);
  friend bool operator==(const HealthReply&, const HealthReply&) = default;
};

}  // namespace kv
