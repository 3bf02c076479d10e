/*
 * Turns the records shared over the wire and on disk into JSON and back. A toJson sets the members
 * on a JsonWriter; the matching read asks a JsonReader for the same names and fills a local
 * record, returned only after the last member was accepted. Nested records and the phase, role and
 * direction texts go through their own converters. Member names are therefore spelled twice, and
 * both spellings must change together or a record no longer reads what it wrote.
 */
#include "records/TransferModels.h"

#include <array>

namespace kv {

namespace {

// Serves toString, stationRoleFromString and both directions of PrinterConnection, so the texts
// cannot drift apart. Stored records hold these texts; a third role needs its row and a larger
// array size.
constexpr std::array<JsonEnum<StationRole>, 2> roleNames{{
    {StationRole::host, "host"},
    {StationRole::peer, "peer"},
}};

// Refuses an unknown phase under its key instead of falling back to a default. fail has to throw
// here, since the next step dereferences phase without another check.
JobPhase readPhase(const JsonReader& reader, const std::string& key) {
  auto phase = jobPhaseFromString(reader.required<std::string>(key));
  if (!phase) reader.fail(key, "unknown value");
  return *phase;
}

// Keeps two cases apart: no text gives nullopt, while a text that names no direction is an error,
// so a misspelt value is not taken for a missing one.
std::optional<JobDirection> readDirection(const JsonReader& reader, const std::string& key) {
  auto text = reader.optional<std::string>(key);
  if (!text) return std::nullopt;
  auto direction = jobDirectionFromString(*text);
  if (!direction) reader.fail(key, "unknown value");
  return direction;
}

}  // namespace

std::string_view toString(StationRole role) {
  return jsonEnumText<StationRole>(roleNames, role);
}

std::optional<StationRole> stationRoleFromString(std::string_view text) {
  return jsonEnumValue<StationRole>(roleNames, text);
}

// Relies on there being two roles: whatever is not host maps to host, so applying it twice gives
// the first role back.
StationRole opposite(StationRole role) {
  return role == StationRole::host ? StationRole::peer : StationRole::host;
}

// PrinterConnection

Json PrinterConnection::toJson() const {
  // The result holds token and key unsealed, so it needs the same care as the connection itself.
  JsonWriter w;
  w.set("id", id)
      .set("relay", relay)
      .setEnum("role", role, roleNames)
      .set("token", token)
      .set("key", key)
      .set("name", name)
      .setOptional("localQueue", localQueue)
      .set("localPort", localPort)
      .set("revoked", revoked)
      .setOptional("readOnly", readOnly)
      .setOptional("allowedTestJobID", allowedTestJobID)
      .setOptional("pendingRevocation", pendingRevocation)
      .setOptional("receiverSigningPublicKey", receiverSigningPublicKey);
  return std::move(w).json();
}

PrinterConnection PrinterConnection::read(const JsonReader& r) {
  PrinterConnection c;
  c.id = r.required<std::string>("id");
  c.relay = r.requiredUrl("relay");
  c.role = r.requiredEnum("role", roleNames);
  c.token = r.required<std::string>("token");
  // No length is asked for here; TransferCrypto compares the size with aesgcm::keySize when the
  // key is used.
  c.key = r.requiredBytes("key");
  c.name = r.required<std::string>("name");
  c.localQueue = r.optional<std::string>("localQueue");
  c.localPort = r.requiredInt<std::uint16_t>("localPort");
  c.revoked = r.required<bool>("revoked");
  // nullopt stays distinct from false: a connection read without readOnly is written back without
  // it.
  c.readOnly = r.optional<bool>("readOnly");
  c.allowedTestJobID = r.optional<std::string>("allowedTestJobID");
  c.pendingRevocation = r.optional<bool>("pendingRevocation");
  c.receiverSigningPublicKey = r.optionalBytes("receiverSigningPublicKey");
  return c;
}

// PairingInvitation

Json PairingInvitation::toJson() const {
  JsonWriter w;
  w.set("version", version)
      .set("relay", relay)
      .set("room", room)
      .set("invitation", invitation)
      .set("key", key)
      .set("name", name)
      .set("expires", expires)
      .setOptional("receiverSigningPublicKey", receiverSigningPublicKey);
  return std::move(w).json();
}

PairingInvitation PairingInvitation::read(const JsonReader& r) {
  PairingInvitation p;
  // Neither version nor expires is judged here: a version of 2 or a time long past reads like any
  // other, and refusing expired codes is left to parse.
  p.version = r.requiredInt<std::int64_t>("version");
  p.relay = r.requiredUrl("relay");
  p.room = r.required<std::string>("room");
  p.invitation = r.required<std::string>("invitation");
  p.key = r.requiredBytes("key");
  p.name = r.required<std::string>("name");
  p.expires = r.required<double>("expires");
  p.receiverSigningPublicKey = r.optionalBytes("receiverSigningPublicKey");
  return p;
}

// JobReport

Json JobReport::toJson() const {
  JsonWriter w;
  w.set("revision", revision)
      .set("phase", toString(phase))
      .setOptional("nativeJobID", nativeJobID)
      .set("reasons", reasons)
      .set("printerReasons", printerReasons)
      .set("message", message)
      .set("updatedAt", updatedAt)
      .setOptional("transport", transport);
  return std::move(w).json();
}

JobReport JobReport::read(const JsonReader& r) {
  JobReport report;
  report.revision = r.requiredInt<std::int64_t>("revision");
  report.phase = readPhase(r, "phase");
  report.nativeJobID = r.optionalInt<std::int64_t>("nativeJobID");
  report.reasons = r.required<std::string>("reasons");
  report.printerReasons = r.required<std::string>("printerReasons");
  report.message = r.required<std::string>("message");
  // Required although the field has a default: the local report starts with the current time, and
  // a missing updatedAt must not pass that off as the host's time.
  report.updatedAt = r.required<double>("updatedAt");
  report.transport = r.optional<std::string>("transport");
  return report;
}

// StoredPrintJob

Json StoredPrintJob::toJson() const {
  JsonWriter w;
  // The three ciphertext members go in as the sealed texts they are, so storing and reading a job
  // needs no key.
  w.set("id", id)
      .set("room", room)
      .set("localNumber", localNumber)
      .set("title", title)
      .set("options", options.toJson())
      .setOptional("ciphertext", ciphertext)
      .set("report", report.toJson())
      .setOptional("statusCiphertext", statusCiphertext)
      .setOptional("cancelCiphertext", cancelCiphertext)
      .set("cancelHandled", cancelHandled)
      .set("cancelUploaded", cancelUploaded)
      .set("uploaded", uploaded)
      .set("createdAt", createdAt)
      .set("lastRemoteRevision", lastRemoteRevision)
      .setOptional("payloadVersion", payloadVersion)
      .setOptional("uploadAttempted", uploadAttempted);
  // Set apart from the chain because direction and sender need converting first, which is possible
  // only when a value is there.
  if (direction) w.set("direction", toString(*direction));
  if (sender) w.set("sender", sender->toJson());
  return std::move(w).json();
}

StoredPrintJob StoredPrintJob::read(const JsonReader& r) {
  StoredPrintJob job;
  job.id = r.required<std::string>("id");
  job.room = r.required<std::string>("room");
  job.localNumber = r.requiredInt<std::int64_t>("localNumber");
  job.title = r.required<std::string>("title");
  // The callback gets a reader for the nested object, and an error in it ends the reading of the
  // whole job.
  job.options =
      r.requiredObject("options", [](const JsonReader& sub) { return PrintOptions::read(sub); });
  job.ciphertext = r.optional<std::string>("ciphertext");
  job.report =
      r.requiredObject("report", [](const JsonReader& sub) { return JobReport::read(sub); });
  job.statusCiphertext = r.optional<std::string>("statusCiphertext");
  job.cancelCiphertext = r.optional<std::string>("cancelCiphertext");
  job.cancelHandled = r.required<bool>("cancelHandled");
  job.cancelUploaded = r.required<bool>("cancelUploaded");
  job.uploaded = r.required<bool>("uploaded");
  job.createdAt = r.required<double>("createdAt");
  job.lastRemoteRevision = r.requiredInt<std::int64_t>("lastRemoteRevision");
  job.payloadVersion = r.optionalInt<std::int64_t>("payloadVersion");
  job.uploadAttempted = r.optional<bool>("uploadAttempted");
  job.direction = readDirection(r, "direction");
  job.sender =
      r.optionalObject("sender", [](const JsonReader& sub) { return PrintSender::read(sub); });
  return job;
}

// EncryptedSnapshot

Json EncryptedSnapshot::toJson() const {
  JsonWriter w;
  w.setOptional("ciphertext", ciphertext)
      .set("revision", revision)
      .setOptional("lastSeen", lastSeen);
  return std::move(w).json();
}

EncryptedSnapshot EncryptedSnapshot::read(const JsonReader& r) {
  EncryptedSnapshot s;
  s.ciphertext = r.optional<std::string>("ciphertext");
  // Required even without a ciphertext: {"revision":0} reads as a snapshot with nothing sealed in
  // it, {} is an error.
  s.revision = r.requiredInt<std::int64_t>("revision");
  s.lastSeen = r.optional<double>("lastSeen");
  return s;
}

// Cancellation

Json Cancellation::toJson() const {
  JsonWriter w;
  w.set("job", job).set("action", action);
  return std::move(w).json();
}

Cancellation Cancellation::read(const JsonReader& r) {
  Cancellation c;
  c.job = r.required<std::string>("job");
  // The field's default "cancel" does not help here: the member must be present, and its text is
  // kept without comparing it.
  c.action = r.required<std::string>("action");
  return c;
}

// Connection test records

Json ConnectionTestRequest::toJson() const {
  JsonWriter w;
  w.set("nonce", nonce).set("createdAt", createdAt);
  return std::move(w).json();
}

ConnectionTestRequest ConnectionTestRequest::read(const JsonReader& r) {
  ConnectionTestRequest t;
  t.nonce = r.required<std::string>("nonce");
  t.createdAt = r.required<double>("createdAt");
  return t;
}

Json ConnectionTestResponse::toJson() const {
  JsonWriter w;
  w.set("nonce", nonce)
      .set("queuePresent", queuePresent)
      .set("printerReasons", printerReasons)
      .set("readOnly", readOnly)
      .set("answeredAt", answeredAt);
  return std::move(w).json();
}

ConnectionTestResponse ConnectionTestResponse::read(const JsonReader& r) {
  ConnectionTestResponse t;
  t.nonce = r.required<std::string>("nonce");
  t.queuePresent = r.required<bool>("queuePresent");
  t.printerReasons = r.required<std::string>("printerReasons");
  t.readOnly = r.required<bool>("readOnly");
  // As with the request's createdAt, the sender's clock counts: without this member the reading
  // fails rather than keeping the local default.
  t.answeredAt = r.required<double>("answeredAt");
  return t;
}

Json ConnectionTestUpload::toJson() const {
  JsonWriter w;
  w.set("requestID", requestID).set("ciphertext", ciphertext);
  return std::move(w).json();
}

ConnectionTestUpload ConnectionTestUpload::read(const JsonReader& r) {
  ConnectionTestUpload t;
  t.requestID = r.required<std::string>("requestID");
  t.ciphertext = r.required<std::string>("ciphertext");
  return t;
}

Json ConnectionTestPacket::toJson() const {
  JsonWriter w;
  w.setOptional("requestID", requestID).setOptional("ciphertext", ciphertext);
  return std::move(w).json();
}

// Both members are optional on their own, so an empty object reads as a packet with nothing
// pending, and one holding just a requestID reads too. Callers have to check each before use,
// unlike with ConnectionTestUpload, which requires both.
ConnectionTestPacket ConnectionTestPacket::read(const JsonReader& r) {
  ConnectionTestPacket t;
  t.requestID = r.optional<std::string>("requestID");
  t.ciphertext = r.optional<std::string>("ciphertext");
  return t;
}

}  // namespace kv
