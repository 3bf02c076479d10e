#include "records/TransferModels.h"

#include <array>
#include <chrono>

#include "base/Base64.h"

namespace kv {

namespace {

constexpr std::array<JsonEnum<StationRole>, 2> roleNames{{
    {StationRole::host, "host"},
    {StationRole::peer, "peer"},
}};

JobPhase readPhase(const JsonReader& reader, const std::string& key) {
  auto phase = jobPhaseFromString(reader.required<std::string>(key));
  if (!phase) reader.fail(key, "unknown value");
  return *phase;
}

std::optional<JobDirection> readDirection(const JsonReader& reader, const std::string& key) {
  auto text = reader.optional<std::string>(key);
  if (!text) return std::nullopt;
  auto direction = jobDirectionFromString(*text);
  if (!direction) reader.fail(key, "unknown value");
  return direction;
}

template <class T>
void putOptional(Json& json, const char* key, const std::optional<T>& value) {
  if (value) json[key] = *value;
}

void putOptionalBytes(Json& json, const char* key, const std::optional<Bytes>& value) {
  if (value) json[key] = base64Encode(*value);
}

template <class Record>
Record readWhole(const Json& json) {
  JsonReader reader(json);
  return Record::read(reader);
}

}  // namespace

double nowSeconds() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

std::string_view toString(StationRole role) { return jsonEnumText<StationRole>(roleNames, role); }

std::optional<StationRole> stationRoleFromString(std::string_view text) {
  return jsonEnumValue<StationRole>(roleNames, text);
}

StationRole opposite(StationRole role) {
  return role == StationRole::host ? StationRole::peer : StationRole::host;
}

// PrinterConnection

Json PrinterConnection::toJson() const {
  Json json = {{"id", id},
               {"relay", relay},
               {"role", std::string(toString(role))},
               {"token", token},
               {"key", base64Encode(key)},
               {"name", name},
               {"localPort", localPort},
               {"revoked", revoked}};
  putOptional(json, "localQueue", localQueue);
  putOptional(json, "readOnly", readOnly);
  putOptional(json, "allowedTestJobID", allowedTestJobID);
  putOptional(json, "pendingRevocation", pendingRevocation);
  putOptionalBytes(json, "receiverSigningPublicKey", receiverSigningPublicKey);
  return json;
}

PrinterConnection PrinterConnection::read(const JsonReader& r) {
  PrinterConnection c;
  c.id = r.required<std::string>("id");
  c.relay = r.requiredUrl("relay");
  c.role = r.requiredEnum("role", roleNames);
  c.token = r.required<std::string>("token");
  c.key = r.requiredBytes("key");
  c.name = r.required<std::string>("name");
  c.localQueue = r.optional<std::string>("localQueue");
  c.localPort = r.requiredInt<std::uint16_t>("localPort");
  c.revoked = r.required<bool>("revoked");
  c.readOnly = r.optional<bool>("readOnly");
  c.allowedTestJobID = r.optional<std::string>("allowedTestJobID");
  c.pendingRevocation = r.optional<bool>("pendingRevocation");
  c.receiverSigningPublicKey = r.optionalBytes("receiverSigningPublicKey");
  return c;
}

PrinterConnection PrinterConnection::fromJson(const Json& json) {
  return readWhole<PrinterConnection>(json);
}

// PairingInvitation

Json PairingInvitation::toJson() const {
  Json json = {{"version", version},       {"relay", relay},
               {"room", room},             {"invitation", invitation},
               {"key", base64Encode(key)}, {"name", name},
               {"expires", expires}};
  putOptionalBytes(json, "receiverSigningPublicKey", receiverSigningPublicKey);
  return json;
}

PairingInvitation PairingInvitation::read(const JsonReader& r) {
  PairingInvitation p;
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

PairingInvitation PairingInvitation::fromJson(const Json& json) {
  return readWhole<PairingInvitation>(json);
}

// JobReport

Json JobReport::toJson() const {
  Json json = {{"revision", revision},
               {"phase", std::string(toString(phase))},
               {"reasons", reasons},
               {"printerReasons", printerReasons},
               {"message", message},
               {"updatedAt", updatedAt}};
  putOptional(json, "nativeJobID", nativeJobID);
  putOptional(json, "transport", transport);
  return json;
}

JobReport JobReport::read(const JsonReader& r) {
  JobReport report;
  report.revision = r.requiredInt<std::int64_t>("revision");
  report.phase = readPhase(r, "phase");
  report.nativeJobID = r.optionalInt<std::int64_t>("nativeJobID");
  report.reasons = r.required<std::string>("reasons");
  report.printerReasons = r.required<std::string>("printerReasons");
  report.message = r.required<std::string>("message");
  report.updatedAt = r.required<double>("updatedAt");
  report.transport = r.optional<std::string>("transport");
  return report;
}

JobReport JobReport::fromJson(const Json& json) { return readWhole<JobReport>(json); }

// StoredPrintJob

Json StoredPrintJob::toJson() const {
  Json json = {{"id", id},
               {"room", room},
               {"localNumber", localNumber},
               {"title", title},
               {"options", options.toJson()},
               {"report", report.toJson()},
               {"cancelHandled", cancelHandled},
               {"cancelUploaded", cancelUploaded},
               {"uploaded", uploaded},
               {"createdAt", createdAt},
               {"lastRemoteRevision", lastRemoteRevision}};
  putOptional(json, "ciphertext", ciphertext);
  putOptional(json, "statusCiphertext", statusCiphertext);
  putOptional(json, "cancelCiphertext", cancelCiphertext);
  putOptional(json, "payloadVersion", payloadVersion);
  putOptional(json, "uploadAttempted", uploadAttempted);
  if (direction) json["direction"] = std::string(toString(*direction));
  if (sender) json["sender"] = sender->toJson();
  return json;
}

StoredPrintJob StoredPrintJob::read(const JsonReader& r) {
  StoredPrintJob job;
  job.id = r.required<std::string>("id");
  job.room = r.required<std::string>("room");
  job.localNumber = r.requiredInt<std::int64_t>("localNumber");
  job.title = r.required<std::string>("title");
  job.options = r.requiredObject("options", [](const JsonReader& sub) { return PrintOptions::read(sub); });
  job.ciphertext = r.optional<std::string>("ciphertext");
  job.report = r.requiredObject("report", [](const JsonReader& sub) { return JobReport::read(sub); });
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
  job.sender = r.optionalObject("sender", [](const JsonReader& sub) { return PrintSender::read(sub); });
  return job;
}

StoredPrintJob StoredPrintJob::fromJson(const Json& json) { return readWhole<StoredPrintJob>(json); }

// EncryptedSnapshot

Json EncryptedSnapshot::toJson() const {
  Json json = {{"revision", revision}};
  putOptional(json, "ciphertext", ciphertext);
  putOptional(json, "lastSeen", lastSeen);
  return json;
}

EncryptedSnapshot EncryptedSnapshot::read(const JsonReader& r) {
  EncryptedSnapshot s;
  s.ciphertext = r.optional<std::string>("ciphertext");
  s.revision = r.requiredInt<std::int64_t>("revision");
  s.lastSeen = r.optional<double>("lastSeen");
  return s;
}

EncryptedSnapshot EncryptedSnapshot::fromJson(const Json& json) {
  return readWhole<EncryptedSnapshot>(json);
}

// Cancellation

Json Cancellation::toJson() const { return {{"job", job}, {"action", action}}; }

Cancellation Cancellation::read(const JsonReader& r) {
  Cancellation c;
  c.job = r.required<std::string>("job");
  c.action = r.required<std::string>("action");
  return c;
}

Cancellation Cancellation::fromJson(const Json& json) { return readWhole<Cancellation>(json); }

// Connection test records

Json ConnectionTestRequest::toJson() const { return {{"nonce", nonce}, {"createdAt", createdAt}}; }

ConnectionTestRequest ConnectionTestRequest::read(const JsonReader& r) {
  ConnectionTestRequest t;
  t.nonce = r.required<std::string>("nonce");
  t.createdAt = r.required<double>("createdAt");
  return t;
}

ConnectionTestRequest ConnectionTestRequest::fromJson(const Json& json) {
  return readWhole<ConnectionTestRequest>(json);
}

Json ConnectionTestResponse::toJson() const {
  return {{"nonce", nonce},
          {"queuePresent", queuePresent},
          {"printerReasons", printerReasons},
          {"readOnly", readOnly},
          {"answeredAt", answeredAt}};
}

ConnectionTestResponse ConnectionTestResponse::read(const JsonReader& r) {
  ConnectionTestResponse t;
  t.nonce = r.required<std::string>("nonce");
  t.queuePresent = r.required<bool>("queuePresent");
  t.printerReasons = r.required<std::string>("printerReasons");
  t.readOnly = r.required<bool>("readOnly");
  t.answeredAt = r.required<double>("answeredAt");
  return t;
}

ConnectionTestResponse ConnectionTestResponse::fromJson(const Json& json) {
  return readWhole<ConnectionTestResponse>(json);
}

Json ConnectionTestUpload::toJson() const {
  return {{"requestID", requestID}, {"ciphertext", ciphertext}};
}

ConnectionTestUpload ConnectionTestUpload::read(const JsonReader& r) {
  ConnectionTestUpload t;
  t.requestID = r.required<std::string>("requestID");
  t.ciphertext = r.required<std::string>("ciphertext");
  return t;
}

ConnectionTestUpload ConnectionTestUpload::fromJson(const Json& json) {
  return readWhole<ConnectionTestUpload>(json);
}

Json ConnectionTestPacket::toJson() const {
  Json json = Json::object();
  putOptional(json, "requestID", requestID);
  putOptional(json, "ciphertext", ciphertext);
  return json;
}

ConnectionTestPacket ConnectionTestPacket::read(const JsonReader& r) {
  ConnectionTestPacket t;
  t.requestID = r.optional<std::string>("requestID");
  t.ciphertext = r.optional<std::string>("ciphertext");
  return t;
}

ConnectionTestPacket ConnectionTestPacket::fromJson(const Json& json) {
  return readWhole<ConnectionTestPacket>(json);
}

}  // namespace kv
