/*
 * Converts the relay's records to and from JSON. Each toJson and read pair shares its keys, so a
 * key renamed in one must be renamed in the other. Ciphertext is carried as a string and not
 * looked into; checks beyond presence and type cover the room id and the tokens, which later go
 * into paths and headers. The list records apply the item's own pair to each element. Only
 * StreamStatusUpload::forPhase computes values instead of copying them.
 */
#include "transport/RelayRecords.h"

#include "base/Uuid.h"
#include "transport/RelayClient.h"

namespace kv {
namespace {

// isSendableToken accepts an empty token, which suits calls without one, but a token handed out by
// the relay must not be empty, hence the separate test. Checking here reports the bad field by its
// key instead of letting a later request refuse the token.
std::string sendableToken(const JsonReader& r, const std::string& key) {
  std::string token = r.requiredString(key);
  if (token.empty() || !RelayClient::isSendableToken(token)) r.fail(key, "invalid token");
  return token;
}

}  // namespace

Json RoomCreated::toJson() const {
  JsonWriter w;
  w.set("room", room)
      .set("hostToken", hostToken)
      .set("invitation", invitation)
      .set("expires", expires);
  return std::move(w).json();
}

RoomCreated RoomCreated::read(const JsonReader& r) {
  RoomCreated c;
  c.room = r.requiredString("room");
  // The id becomes a path piece in later calls, so a malformed one is reported with the reply that
  // brought it and not at the first use of the room.
  if (!isCanonicalUuid(c.room)) r.fail("room", "not a UUID");
  c.hostToken = sendableToken(r, "hostToken");
  c.invitation = r.requiredString("invitation");
  c.expires = r.requiredDouble("expires");
  return c;
}

Json ClaimRequest::toJson() const {
  JsonWriter w;
  w.set("invitation", invitation);
  return std::move(w).json();
}

ClaimRequest ClaimRequest::read(const JsonReader& r) {
  return ClaimRequest{r.requiredString("invitation")};
}

Json RoomClaimed::toJson() const {
  JsonWriter w;
  w.set("peerToken", peerToken);
  return std::move(w).json();
}

RoomClaimed RoomClaimed::read(const JsonReader& r) {
  // The peer's token passes the same check as the host's in RoomCreated, since both travel in the
  // Authorization header.
  return RoomClaimed{sendableToken(r, "peerToken")};
}

Json RelayResult::toJson() const {
  JsonWriter w;
  w.set("ok", ok);
  return std::move(w).json();
}

RelayResult RelayResult::read(const JsonReader& r) {
  return RelayResult{r.requiredBool("ok")};
}

Json CipherUpload::toJson() const {
  JsonWriter w;
  w.set("ciphertext", ciphertext)
      .setOptional("revision", revision)
      .setOptional("terminal", terminal);
  return std::move(w).json();
}

CipherUpload CipherUpload::read(const JsonReader& r) {
  CipherUpload u;
  u.ciphertext = r.requiredString("ciphertext");
  // Revision and terminal may be absent here, while StreamStatusUpload requires both; cancelJob
  // relies on being able to leave them out.
  u.revision = r.optionalInt<std::int64_t>("revision");
  u.terminal = r.optionalBool("terminal");
  return u;
}

Json SignalPacket::toJson() const {
  JsonWriter w;
  w.setOptional("session", session).setOptional("ciphertext", ciphertext);
  return std::move(w).json();
}

SignalPacket SignalPacket::read(const JsonReader& r) {
  // Filled by position, and both values are optional strings: swapping them would still compile.
  // An object with neither key reads as a packet with both unset.
  return SignalPacket{r.optionalString("session"), r.optionalString("ciphertext")};
}

Json RelayStatusItem::toJson() const {
  JsonWriter w;
  w.set("id", id)
      .setOptional("ciphertext", ciphertext)
      .set("revision", revision)
      .setOptional("expired", expired);
  return std::move(w).json();
}

RelayStatusItem RelayStatusItem::read(const JsonReader& r) {
  RelayStatusItem item;
  item.id = r.requiredString("id");
  // An entry may come without ciphertext, but not without id and revision.
  item.ciphertext = r.optionalString("ciphertext");
  item.revision = r.requiredInt<std::int64_t>("revision");
  item.expired = r.optionalInt<std::int64_t>("expired");
  return item;
}

Json RelayStatusList::toJson() const {
  JsonWriter w;
  w.setArray("jobs", jobs, [](const RelayStatusItem& item) { return item.toJson(); });
  return std::move(w).json();
}

RelayStatusList RelayStatusList::read(const JsonReader& r) {
  return RelayStatusList{
      r.requiredArray("jobs", [](JsonReader& item) { return RelayStatusItem::read(item); })};
}

Json StreamRelayJob::toJson() const {
  JsonWriter w;
  w.set("id", id)
      .set("ciphertext", ciphertext)
      .set("size", size)
      .set("chunks", chunks)
      .set("ready", ready)
      .set("consumed", consumed)
      .setOptional("command", command);
  return std::move(w).json();
}

StreamRelayJob StreamRelayJob::read(const JsonReader& r) {
  StreamRelayJob job;
  job.id = r.requiredString("id");
  job.ciphertext = r.requiredString("ciphertext");
  job.size = r.requiredInt<std::int64_t>("size");
  job.chunks = r.requiredInt<std::int64_t>("chunks");
  job.ready = r.requiredInt<std::int64_t>("ready");
  // An integer here, although StreamChunkReceipt carries a boolean under the same key.
  job.consumed = r.requiredInt<std::int64_t>("consumed");
  job.command = r.optionalString("command");
  return job;
}

Json StreamJobList::toJson() const {
  JsonWriter w;
  w.setArray("jobs", jobs, [](const StreamRelayJob& job) { return job.toJson(); });
  return std::move(w).json();
}

StreamJobList StreamJobList::read(const JsonReader& r) {
  // The key is the same as in RelayStatusList but the items are not: these need ciphertext, size,
  // chunks, ready and consumed, where a status item needs only id and revision.
  return StreamJobList{
      r.requiredArray("jobs", [](JsonReader& item) { return StreamRelayJob::read(item); })};
}

Json StreamManifestUpload::toJson() const {
  JsonWriter w;
  w.set("ciphertext", ciphertext).set("size", size).set("chunks", chunks);
  return std::move(w).json();
}

StreamManifestUpload StreamManifestUpload::read(const JsonReader& r) {
  // Size and chunks have the same type and are set by position, so their order must follow the
  // struct's fields; a swap would compile unnoticed.
  return StreamManifestUpload{r.requiredString("ciphertext"), r.requiredInt<std::int64_t>("size"),
                              r.requiredInt<std::int64_t>("chunks")};
}

Json StreamChunkReceipt::toJson() const {
  JsonWriter w;
  // Starting from an array makes an empty received list go out as [] and not as null. Order and
  // duplicates are kept as they are.
  Json list = Json::array();
  for (auto index : received) list.push_back(index);
  w.set("received", list).set("consumed", consumed);
  return std::move(w).json();
}

StreamChunkReceipt StreamChunkReceipt::read(const JsonReader& r) {
  return StreamChunkReceipt{r.requiredList<std::int64_t>("received"), r.requiredBool("consumed")};
}

// Received and handedOff follow from where the phase stands in the order of positions, not from a
// list of phases, so moving a phase in that order changes what the relay is told.
StreamStatusUpload StreamStatusUpload::forPhase(std::string ciphertext, std::int64_t revision,
                                                JobPhase phase) {
  StreamStatusUpload u;
  u.ciphertext = std::move(ciphertext);
  u.revision = revision;
  u.terminal = phase.terminal();
  // Counts atRelay itself and each phase placed after it.
  u.received = phase.position() >= JobPhase(JobPhase::atRelay).position();
  // A closed range: submitted and unconfirmed both count. Unlike received, the flag is false again
  // for a phase placed after unconfirmed.
  u.handedOff = phase.position() >= JobPhase(JobPhase::submitted).position() &&
                phase.position() <= JobPhase(JobPhase::unconfirmed).position();
  return u;
}

Json StreamStatusUpload::toJson() const {
  JsonWriter w;
  w.set("ciphertext", ciphertext)
      .set("revision", revision)
      .set("terminal", terminal)
      .set("received", received)
      .set("handedOff", handedOff);
  return std::move(w).json();
}

StreamStatusUpload StreamStatusUpload::read(const JsonReader& r) {
  // The flags are taken as sent; they are neither compared with each other nor derived again from
  // a phase.
  StreamStatusUpload u;
  u.ciphertext = r.requiredString("ciphertext");
  u.revision = r.requiredInt<std::int64_t>("revision");
  u.terminal = r.requiredBool("terminal");
  u.received = r.requiredBool("received");
  u.handedOff = r.requiredBool("handedOff");
  return u;
}

Json HealthReply::toJson() const {
  JsonWriter w;
  w.set("ok", ok).set("protocolVersion", protocolVersion).set("node", node);
  return std::move(w).json();
}

HealthReply HealthReply::read(const JsonReader& r) {
  // The order of the values must match the struct's fields. The version is only read: no number is
  // refused here, so comparing it is up to the caller.
  return HealthReply{r.requiredBool("ok"), r.requiredInt<std::int64_t>("protocolVersion"),
                     r.requiredString("node")};
}

}  // namespace kv
