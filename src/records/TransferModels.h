// The plain records that cross the wire or reach the disk, with their one JSON
// form each: member names equal the field names, byte fields are standard
// Base64, times are seconds since 1970, optional members are left out when
// absent and may be missing or null on input, unknown members are ignored, and a
// record is read whole or not at all (JsonError, which never quotes the input).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/Bytes.h"
#include "base/Clock.h"
#include "base/Json.h"
#include "records/JobPhase.h"
#include "records/PrintOptions.h"
#include "records/PrintSender.h"

namespace kv {

enum class StationRole { host, peer };
std::string_view toString(StationRole role);
// The role whose raw value is text, exactly; nullopt for any other text.
std::optional<StationRole> stationRoleFromString(std::string_view text);
// The role the other computer of a connection has.
StationRole opposite(StationRole role);

// One pairing of this computer with the remote computer for one printer;
// identified by id, which is also the relay room id on both computers.
struct PrinterConnection {
  std::string id;
  std::string relay;  // base URL of the relay holding the room
  StationRole role = StationRole::host;
  std::string token;
  Bytes key;  // the 32-byte transfer key
  std::string name;
  std::optional<std::string> localQueue;
  std::uint16_t localPort = 0;
  bool revoked = false;
  std::optional<bool> readOnly;
  std::optional<std::string> allowedTestJobID;
  std::optional<bool> pendingRevocation;
  std::optional<Bytes> receiverSigningPublicKey;

  Json toJson() const;
  static PrinterConnection read(const JsonReader& reader);
  static PrinterConnection fromJson(const Json& json) { return read(JsonReader(json)); }
  friend bool operator==(const PrinterConnection&, const PrinterConnection&) = default;
};

// What a share hands to the computer that joins it; travels as an invitation
// code: "KV1." followed by standard Base64 of the compact JSON.
struct PairingInvitation {
  std::int64_t version = 1;
  std::string relay;
  std::string room;
  std::string invitation;  // the relay's claim code of the room
  Bytes key;
  std::string name;
  double expires = 0;
  std::optional<Bytes> receiverSigningPublicKey;

  static constexpr std::string_view codePrefix = "KV1.";
  // Codes of this many characters or more are refused.
  static constexpr std::size_t codeLimit = 8192;

  Json toJson() const;
  static PairingInvitation read(const JsonReader& reader);
  static PairingInvitation fromJson(const Json& json) { return read(JsonReader(json)); }

  // The invitation code. Never logged: it carries the transfer key.
  std::string code() const;
  // Reads an invitation code and refuses one that is malformed, expired, or
  // points to a relay that may not be used. `now` in seconds since 1970.
  static PairingInvitation parse(std::string_view code, double now);
  static PairingInvitation parse(std::string_view code) { return parse(code, Clock::systemNow()); }
  // The offered name as the joining side may store it (trimmed, checked with
  // the display-name rule, whose TransferError passes through); parse() itself
  // takes the name as it stands.
  std::string displayName() const;

  friend bool operator==(const PairingInvitation&, const PairingInvitation&) = default;
};

// The host's status of one job.
struct JobReport {
  std::int64_t revision = 1;
  JobPhase phase = JobPhase::awaitingDocument;
  std::optional<std::int64_t> nativeJobID;
  std::string reasons;
  std::string printerReasons;
  std::string message;
  double updatedAt = Clock::systemNow();
  std::optional<std::string> transport;  // "direct" or "proxy"

  Json toJson() const;
  static JobReport read(const JsonReader& reader);
  static JobReport fromJson(const Json& json) { return read(JsonReader(json)); }
  friend bool operator==(const JobReport&, const JobReport&) = default;
};

// One print job as either computer keeps it; identified by id.
struct StoredPrintJob {
  std::string id;
  std::string room;
  std::int64_t localNumber = 0;
  std::string title;
  PrintOptions options;
  std::optional<std::string> ciphertext;  // the sealed manifest
  JobReport report;
  std::optional<std::string> statusCiphertext;
  std::optional<std::string> cancelCiphertext;
  bool cancelHandled = false;
  bool cancelUploaded = false;
  bool uploaded = false;
  double createdAt = Clock::systemNow();
  std::int64_t lastRemoteRevision = 0;
  std::optional<std::int64_t> payloadVersion;
  std::optional<bool> uploadAttempted;
  std::optional<JobDirection> direction;
  std::optional<PrintSender> sender;

  Json toJson() const;
  static StoredPrintJob read(const JsonReader& reader);
  static StoredPrintJob fromJson(const Json& json) { return read(JsonReader(json)); }
  friend bool operator==(const StoredPrintJob&, const StoredPrintJob&) = default;
};

// A sealed capability as the relay returns it and as either side stores it.
struct EncryptedSnapshot {
  std::optional<std::string> ciphertext;
  std::int64_t revision = 0;
  std::optional<double> lastSeen;

  Json toJson() const;
  static EncryptedSnapshot read(const JsonReader& reader);
  static EncryptedSnapshot fromJson(const Json& json) { return read(JsonReader(json)); }
  friend bool operator==(const EncryptedSnapshot&, const EncryptedSnapshot&) = default;
};

// The peer's request to cancel one job; action is always "cancel".
struct Cancellation {
  std::string job;
  std::string action = "cancel";

  Json toJson() const;
  static Cancellation read(const JsonReader& reader);
  static Cancellation fromJson(const Json& json) { return read(JsonReader(json)); }
  friend bool operator==(const Cancellation&, const Cancellation&) = default;
};

struct ConnectionTestRequest {
  std::string nonce;
  double createdAt = Clock::systemNow();

  Json toJson() const;
  static ConnectionTestRequest read(const JsonReader& reader);
  static ConnectionTestRequest fromJson(const Json& json) { return read(JsonReader(json)); }
  friend bool operator==(const ConnectionTestRequest&, const ConnectionTestRequest&) = default;
};

struct ConnectionTestResponse {
  std::string nonce;
  bool queuePresent = false;
  std::string printerReasons;
  bool readOnly = false;
  double answeredAt = Clock::systemNow();

  Json toJson() const;
  static ConnectionTestResponse read(const JsonReader& reader);
  static ConnectionTestResponse fromJson(const Json& json) { return read(JsonReader(json)); }
  friend bool operator==(const ConnectionTestResponse&, const ConnectionTestResponse&) = default;
};

// Relay body carrying a sealed connection-test request or answer.
struct ConnectionTestUpload {
  std::string requestID;
  std::string ciphertext;

  Json toJson() const;
  static ConnectionTestUpload read(const JsonReader& reader);
  static ConnectionTestUpload fromJson(const Json& json) { return read(JsonReader(json)); }
  friend bool operator==(const ConnectionTestUpload&, const ConnectionTestUpload&) = default;
};

// Relay reply with a pending connection-test request or answer, if any.
struct ConnectionTestPacket {
  std::optional<std::string> requestID;
  std::optional<std::string> ciphertext;

  Json toJson() const;
  static ConnectionTestPacket read(const JsonReader& reader);
  static ConnectionTestPacket fromJson(const Json& json) { return read(JsonReader(json)); }
  friend bool operator==(const ConnectionTestPacket&, const ConnectionTestPacket&) = default;
};

}  // namespace kv
