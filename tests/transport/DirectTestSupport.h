// Shared pieces of the direct transport tests and of the kv-direct-node test
// program: a small host engine with the four receiving services over a real
// block store, a room at a real relay, and a spooled document of a given size.
#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "base/Runtime.h"
#include "records/FilePayload.h"
#include "records/ReceivingServices.h"
#include "records/TransferCrypto.h"
#include "records/TransferError.h"
#include "transport/RelayCalls.h"

namespace kv::test {

// The host's receiving services as the engine offers them, reduced to what the
// transport needs: jobs registered by manifest, blocks stored through the block
// store, the document verified on a worker when it is finished.
class DirectTestEngine : public ReceivingServices {
 public:
  using Listener = std::function<void(const std::string& event)>;

  DirectTestEngine(std::filesystem::path root, PrinterConnection connection)
      : store_(std::move(root)), connection_(std::move(connection)) {}

  // Sees "manifest <job>", "chunk <job> <index>", "finish <job> <transport>",
  // called on the engine's executor before the call's own work.
  void setListener(Listener listener) { listener_ = std::move(listener); }
  // Runs on the engine's executor when block `index` arrives, before it is stored.
  void setChunkHook(std::function<asio::awaitable<void>(std::int64_t index)> hook) {
    chunkHook_ = std::move(hook);
  }

  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  const FilePayloadStore& store() const { return store_; }

  asio::awaitable<FileManifest> receiveManifest(std::string ciphertext, std::string id,
                                                PrinterConnection connection) override {
    return exec_.run([this, ciphertext, id, connection]() -> asio::awaitable<FileManifest> {
      note("manifest " + id);
      auto manifest = TransferCrypto::open<FileManifest>(ciphertext, connection, "job/" + id);
      manifest.validate();
      if (manifest.id != id) throw TransferError("Ungültiger oder abgelaufener Druckauftrag.");
      manifests_[id] = manifest;
      co_return manifest;
    });
  }
  asio::awaitable<bool> hasReceived(std::string id, std::string) override {
    return exec_.run([this, id]() -> asio::awaitable<bool> { co_return received_.contains(id); });
  }
  asio::awaitable<void> receiveChunk(Bytes data, std::int64_t index, std::string job,
                                     std::string) override {
    return exec_.run([this, data, index, job]() -> asio::awaitable<void> {
      note("chunk " + job + " " + std::to_string(index));
      if (chunkHook_) co_await chunkHook_(index);
      auto found = manifests_.find(job);
      if (found == manifests_.end() || received_.contains(job))
        throw TransferError("Auftrag empfängt keine Daten.");
      auto manifest = found->second;
      auto write = [store = store_, data, index, manifest, connection = connection_] {
        store.receive(data, index, manifest, connection);
      };
      co_await offload(std::move(write));
    });
  }
  asio::awaitable<void> finishReceiving(std::string id, std::string,
                                        std::string transport) override {
    return exec_.run([this, id, transport]() -> asio::awaitable<void> {
      if (received_.contains(id)) co_return;
      note("finish " + id + " " + transport);
      auto found = manifests_.find(id);
      if (found == manifests_.end()) throw TransferError("Auftrag fehlt.");
      auto check = [store = store_, manifest = found->second, connection = connection_] {
        store.verify(manifest, connection);
      };
      co_await offload(std::move(check));
      received_[id] = transport;
    });
  }

 private:
  void note(const std::string& event) {
    {
      std::lock_guard lock(mutex_);
      events_.push_back(event);
    }
    if (listener_) listener_(event);
  }

  SerialExecutor exec_;
  FilePayloadStore store_;
  PrinterConnection connection_;
  Listener listener_;
  std::function<asio::awaitable<void>(std::int64_t)> chunkHook_;
  std::map<std::string, FileManifest> manifests_;
  std::map<std::string, std::string> received_;
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
};

// Both ends of one room at a relay: created with the enrolment token (the
// device is enrolled on the way) and claimed at once.
struct DirectTestRoom {
  PrinterConnection host, peer;

  static DirectTestRoom make(const std::string& relay, const std::string& enrollmentToken) {
    auto created = runBlocking(RelayCalls::createRoom(RelayClient{relay, enrollmentToken}));
    auto claimed = runBlocking(RelayCalls::claimRoom(RelayClient{relay, ""}, created.room,
                                                     ClaimRequest{created.invitation}));
    DirectTestRoom room;
    room.host.id = created.room;
    room.host.relay = relay;
    room.host.role = StationRole::host;
    room.host.token = created.hostToken;
    room.host.key = TransferCrypto::newKey();
    room.host.name = "Testdrucker";
    room.peer = room.host;
    room.peer.role = StationRole::peer;
    room.peer.token = claimed.peerToken;
    room.peer.localPort = 18640;
    return room;
  }
};

// A spooled "PDF" of exactly `size` bytes (a PDF head, then random bytes).
inline void writeDocument(const std::filesystem::path& file, std::size_t size, unsigned seed = 7) {
  std::string data = "%PDF-1.7\n";
  std::mt19937 random(seed);
  while (data.size() < size) data.push_back(static_cast<char>(random() & 0xff));
  data.resize(size);
  std::ofstream(file, std::ios::binary).write(data.data(), static_cast<std::streamsize>(size));
}

// Cuts a document into the peer's block store and seals its manifest as the
// engine holds it for the relay.
struct DirectTestJob {
  FileManifest manifest;
  std::string ciphertext;

  static DirectTestJob prepare(const FilePayloadStore& store, const std::filesystem::path& spool,
                               const std::string& id, const PrinterConnection& connection) {
    DirectTestJob job;
    job.manifest =
        store.prepare(spool, id, "Testseite", "application/pdf", {}, connection, std::nullopt);
    job.ciphertext = TransferCrypto::seal(job.manifest, connection, "job/" + id);
    return job;
  }
};

}  // namespace kv::test
