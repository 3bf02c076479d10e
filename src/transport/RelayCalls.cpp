/*
 * Builds the path and body of each relay operation, sends it through RelayClient::request and,
 * except for raw blocks, decodes the reply into a record. The path helpers nest, block over job
 * over room, so ids and block numbers are checked before anything is sent. Apart from withdrawRoom
 * and uploadBlock, the operations are plain functions that return an awaitable: a bad id throws at
 * the call itself, while those two are coroutines and throw only once awaited.
 */
#include "transport/RelayCalls.h"

#include "base/Uuid.h"
#include "records/TransferError.h"
#include "transport/RelayTexts.h"

namespace kv::RelayCalls {
namespace {

// A reply whose "ok" is false still decodes: the value is handed to the caller, not turned into an
// error.
template <class Record>
Record decode(const Bytes& reply) {
  return readJson(toString(reply), [](JsonReader& r) { return Record::read(r); });
}

Bytes encode(const Json& json) {
  return toBytes(dumpJson(json));
}

// The id is pasted into the path unescaped, so the check also keeps slashes out: a room such as
// "x/claim" would otherwise name a different call.
std::string roomPath(const std::string& room) {
  if (!isUuid(room)) throw TransferError(RelayText::invalidRoom);
  return "v2/rooms/" + room;
}

// The job id is checked first, so when both ids are bad the caller gets the job error.
std::string jobPath(const std::string& room, const std::string& job) {
  if (!isUuid(job)) throw TransferError(TransferText::invalidJobID);
  return roomPath(room) + "/jobs/" + job;
}

// Both ends count: 0 and 1023 pass, -1 and 1024 throw, so a job has at most 1024 block numbers.
std::string blockPath(const std::string& room, const std::string& job, int index) {
  if (index < 0 || index > maxBlockIndex) throw TransferError(TransferText::invalidBlock);
  return jobPath(room, job) + "/chunks/" + std::to_string(index);
}

// The common shape: one JSON body (or none), one decoded reply.
template <class Record>
asio::awaitable<Record> call(RelayClient relay, std::string method, std::string path,
                             Bytes body = {}) {
  // The parameters are taken by value because the operation that built them has already returned
  // when this body runs; the coroutine owns them and may move them on.
  Bytes reply = co_await relay.request(std::move(method), std::move(path), std::move(body));
  co_return decode<Record>(reply);
}

}  // namespace

asio::awaitable<HealthReply> health(RelayClient relay) {
  // A path outside "v2/" is sent without a device signature and asks for no room binding.
  return call<HealthReply>(std::move(relay), "GET", "health");
}

asio::awaitable<RelayResult> enrollDevice(RelayClient relay) {
  return call<RelayResult>(std::move(relay), "POST", "v2/devices/enroll", toBytes("{}"));
}

asio::awaitable<RoomCreated> createRoom(RelayClient relay) {
  // Method and path must stay exactly so: RelayClient::run enrols the device and retries after a
  // 403 only for a POST to "v2/rooms".
  return call<RoomCreated>(std::move(relay), "POST", "v2/rooms", toBytes("{}"));
}

asio::awaitable<RelayResult> deleteRoom(RelayClient relay, std::string room) {
  // A path that ends in the room id still counts as a room call, so the client binds the room
  // first if that has not been done.
  return call<RelayResult>(std::move(relay), "DELETE", roomPath(room));
}

asio::awaitable<void> withdrawRoom(RelayClient relay, std::string room) {
  std::string path = roomPath(room);
  Bytes reply = co_await relay.request("DELETE", std::move(path));
  // Null is let through before decoding, since RelayResult needs an object with "ok". Any other
  // reply must decode or the call throws; the decoded value itself is dropped.
  if (parseJson(toString(reply)).is_null()) co_return;
  decode<RelayResult>(reply);
}

asio::awaitable<RoomClaimed> claimRoom(RelayClient relay, std::string room, ClaimRequest claim) {
  // The ending "/claim" is what exempts this call from binding; the peer token arrives only with
  // its reply.
  return call<RoomClaimed>(std::move(relay), "POST", roomPath(room) + "/claim",
                           encode(claim.toJson()));
}

asio::awaitable<EncryptedSnapshot> fetchCapability(RelayClient relay, std::string room) {
  return call<EncryptedSnapshot>(std::move(relay), "GET", roomPath(room) + "/capability");
}

asio::awaitable<RelayResult> publishCapability(RelayClient relay, std::string room,
                                               CipherUpload upload) {
  return call<RelayResult>(std::move(relay), "PUT", roomPath(room) + "/capability",
                           encode(upload.toJson()));
}

asio::awaitable<RelayResult> announceJob(RelayClient relay, std::string room, std::string job,
                                         StreamManifestUpload manifest) {
  return call<RelayResult>(std::move(relay), "PUT", jobPath(room, job), encode(manifest.toJson()));
}

asio::awaitable<StreamChunkReceipt> missingBlocks(RelayClient relay, std::string room,
                                                  std::string job) {
  // Despite the path, the reply holds the received block numbers and a consumed flag, so the
  // caller works out what is left.
  return call<StreamChunkReceipt>(std::move(relay), "GET", jobPath(room, job) + "/missing");
}

asio::awaitable<void> uploadBlock(RelayClient relay, std::string room, std::string job, int index,
                                  Bytes block) {
  // A block of 1048604 bytes still goes out, one of 1048605 throws. The size is checked before the
  // ids, so it decides the error when both are bad.
  if (block.size() > maxBlockSize) throw TransferError(TransferText::invalidBlock);
  std::string path = blockPath(room, job, index);
  // The reply body is dropped, but a status outside 200-299 still throws from request.
  co_await relay.request("PUT", std::move(path), std::move(block), true);
}

asio::awaitable<RelayResult> commitJob(RelayClient relay, std::string room, std::string job) {
  return call<RelayResult>(std::move(relay), "POST", jobPath(room, job) + "/commit", toBytes("{}"));
}

asio::awaitable<RelayResult> cancelJob(RelayClient relay, std::string room, std::string job,
                                       CipherUpload cancellation) {
  // Cleared on this call's own copy, so a cancellation goes out without revision or terminal
  // whatever the caller had set.
  cancellation.revision.reset();
  cancellation.terminal.reset();
  return call<RelayResult>(std::move(relay), "PUT", jobPath(room, job) + "/cancel",
                           encode(cancellation.toJson()));
}

asio::awaitable<RelayStatusList> statuses(RelayClient relay, std::string room) {
  return call<RelayStatusList>(std::move(relay), "GET", roomPath(room) + "/statuses");
}

asio::awaitable<StreamJobList> jobs(RelayClient relay, std::string room) {
  return call<StreamJobList>(std::move(relay), "GET", roomPath(room) + "/jobs");
}

asio::awaitable<Bytes> downloadBlock(RelayClient relay, std::string room, std::string job,
                                     int index) {
  // request copies the client into its own coroutine, so relay may go away when this function
  // returns. The final true selects the binary content type.
  return relay.request("GET", blockPath(room, job, index), {}, true);
}

asio::awaitable<RelayResult> reportStatus(RelayClient relay, std::string room, std::string job,
                                          StreamStatusUpload status) {
  return call<RelayResult>(std::move(relay), "PUT", jobPath(room, job) + "/status",
                           encode(status.toJson()));
}

asio::awaitable<RelayResult> requestConnectionTest(RelayClient relay, std::string room,
                                                   ConnectionTestUpload upload) {
  return call<RelayResult>(std::move(relay), "PUT", roomPath(room) + "/connection-test",
                           encode(upload.toJson()));
}

asio::awaitable<ConnectionTestPacket> readConnectionTest(RelayClient relay, std::string room) {
  return call<ConnectionTestPacket>(std::move(relay), "GET", roomPath(room) + "/connection-test");
}

asio::awaitable<RelayResult> answerConnectionTest(RelayClient relay, std::string room,
                                                  ConnectionTestUpload upload) {
  return call<RelayResult>(std::move(relay), "PUT", roomPath(room) + "/connection-test/response",
                           encode(upload.toJson()));
}

asio::awaitable<SignalPacket> readSignal(RelayClient relay, std::string room,
                                         StationRole otherSide) {
  return call<SignalPacket>(std::move(relay), "GET",
                            roomPath(room) + "/signal/" + std::string(toString(otherSide)));
}

asio::awaitable<RelayResult> postSignal(RelayClient relay, std::string room, StationRole ownSide,
                                        SignalPacket packet) {
  // The path names the writer's role: what one side puts here, the other gets by calling
  // readSignal with that same role.
  return call<RelayResult>(std::move(relay), "PUT",
                           roomPath(room) + "/signal/" + std::string(toString(ownSide)),
                           encode(packet.toJson()));
}

}  // namespace kv::RelayCalls
