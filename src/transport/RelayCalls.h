// The relay's calls as typed operations over RelayClient::request. Each sends
// its record as JSON and decodes the reply; a reply that does not decode fails
// the call with the JSON reader's error. Room and job ids must be UUIDs before
// they become path pieces. The room binding is the pipeline's own call.
#pragma once

#include <asio.hpp>
#include <cstdint>
#include <string>

#include "base/Bytes.h"
#include "records/TransferModels.h"
#include "transport/RelayClient.h"
#include "transport/RelayRecords.h"

namespace kv::RelayCalls {

// Largest sealed block: 1 MiB of document, nonce and tag.
inline constexpr std::size_t maxBlockSize = 1024 * 1024 + 28;
inline constexpr int maxBlockIndex = 1023;

// GET health (no token).
asio::awaitable<HealthReply> health(RelayClient relay);
// POST v2/devices/enroll with "{}" (enrolment token).
asio::awaitable<RelayResult> enrollDevice(RelayClient relay);
// POST v2/rooms with "{}" (enrolment token).
asio::awaitable<RoomCreated> createRoom(RelayClient relay);
// DELETE v2/rooms/ROOM (host token).
asio::awaitable<RelayResult> deleteRoom(RelayClient relay, std::string room);
// The same call withdrawing the room of a failed share creation: the reply may
// also be JSON null.
asio::awaitable<void> withdrawRoom(RelayClient relay, std::string room);
// POST v2/rooms/ROOM/claim (no token; never bound).
asio::awaitable<RoomClaimed> claimRoom(RelayClient relay, std::string room, ClaimRequest claim);
// GET / PUT v2/rooms/ROOM/capability (peer / host token).
asio::awaitable<EncryptedSnapshot> fetchCapability(RelayClient relay, std::string room);
asio::awaitable<RelayResult> publishCapability(RelayClient relay, std::string room,
                                               CipherUpload upload);
// PUT v2/rooms/ROOM/jobs/JOB (peer).
asio::awaitable<RelayResult> announceJob(RelayClient relay, std::string room, std::string job,
                                         StreamManifestUpload manifest);
// GET v2/rooms/ROOM/jobs/JOB/missing (peer).
asio::awaitable<StreamChunkReceipt> missingBlocks(RelayClient relay, std::string room,
                                                  std::string job);
// PUT v2/rooms/ROOM/jobs/JOB/chunks/N, raw (peer). A block over maxBlockSize
// or a number outside 0-1023 is never sent: TransferError "Ungültiger
// Datenblock.". The reply is not read.
asio::awaitable<void> uploadBlock(RelayClient relay, std::string room, std::string job, int index,
                                  Bytes block);
// POST v2/rooms/ROOM/jobs/JOB/commit with "{}" (peer).
asio::awaitable<RelayResult> commitJob(RelayClient relay, std::string room, std::string job);
// PUT v2/rooms/ROOM/jobs/JOB/cancel (peer); the upload carries only ciphertext.
asio::awaitable<RelayResult> cancelJob(RelayClient relay, std::string room, std::string job,
                                       CipherUpload cancellation);
// GET v2/rooms/ROOM/statuses (peer).
asio::awaitable<RelayStatusList> statuses(RelayClient relay, std::string room);
// GET v2/rooms/ROOM/jobs (host).
asio::awaitable<StreamJobList> jobs(RelayClient relay, std::string room);
// GET v2/rooms/ROOM/jobs/JOB/chunks/N, raw (host).
asio::awaitable<Bytes> downloadBlock(RelayClient relay, std::string room, std::string job,
                                     int index);
// PUT v2/rooms/ROOM/jobs/JOB/status (host).
asio::awaitable<RelayResult> reportStatus(RelayClient relay, std::string room, std::string job,
                                          StreamStatusUpload status);
// PUT / GET v2/rooms/ROOM/connection-test, PUT .../connection-test/response.
asio::awaitable<RelayResult> requestConnectionTest(RelayClient relay, std::string room,
                                                   ConnectionTestUpload upload);
asio::awaitable<ConnectionTestPacket> readConnectionTest(RelayClient relay, std::string room);
asio::awaitable<RelayResult> answerConnectionTest(RelayClient relay, std::string room,
                                                  ConnectionTestUpload upload);
// GET v2/rooms/ROOM/signal/ROLE of the other side; PUT to the caller's own.
asio::awaitable<SignalPacket> readSignal(RelayClient relay, std::string room,
                                         StationRole otherSide);
asio::awaitable<RelayResult> postSignal(RelayClient relay, std::string room, StationRole ownSide,
                                        SignalPacket packet);

}  // namespace kv::RelayCalls
