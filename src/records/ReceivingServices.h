// What the host's direct transport needs of the print engine: the four services
// through which a job that arrives over the data channel is announced, stored
// block by block and finished. The print engine implements them on its own
// serial executor; the transport holds the engine only weakly (it is owned by
// the engine) and waits for each call.
#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <string>

#include "base/Bytes.h"
#include "records/FilePayload.h"
#include "records/TransferModels.h"

namespace kv {

class ReceivingServices {
 public:
  virtual ~ReceivingServices() = default;

  // Opens and checks the sealed manifest of job `id` (context "job/<id>") for
  // the host connection and registers the job, or returns the manifest of the
  // job already registered with the same sealed text. Fails with TransferError.
  virtual asio::awaitable<FileManifest> receiveManifest(std::string ciphertext, std::string id,
                                                        PrinterConnection connection) = 0;
  // True when job `id` of `room` holds its whole document already. Never fails.
  virtual asio::awaitable<bool> hasReceived(std::string id, std::string room) = 0;
  // Stores one sealed block (nonce, ciphertext, tag) of job `job`, after it has
  // authenticated (FilePayloadStore::receive). Fails with TransferError.
  virtual asio::awaitable<void> receiveChunk(Bytes data, std::int64_t index, std::string job,
                                             std::string room) = 0;
  // Checks the whole document and marks the job received, recording how it
  // travelled ("direct" or "proxy"). Fails with TransferError.
  virtual asio::awaitable<void> finishReceiving(std::string id, std::string room,
                                                std::string transport) = 0;
};

// How the direct transport reaches the engine that owns it.
using WeakPrintEngine = std::weak_ptr<ReceivingServices>;

}  // namespace kv
