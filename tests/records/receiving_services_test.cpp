// The receiving services as the direct transport sees them: a small host engine
// on its own serial executor, reached through a weak handle, storing blocks with
// the block store's receiving core and checking the document on a worker.
#include "fixtures/TempFolder.h"
#include "records/ReceivingServices.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "base/Runtime.h"
#include "records/TransferCrypto.h"
#include "records/TransferError.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

// Stands in for the real engine behind ReceivingServices. Each override hands its work to exec_,
// so both maps and the store are used by one piece of work at a time without a lock. A job passes
// through in order: its manifest, its blocks, then finishReceiving, which records it in received_.
class HostEngine : public ReceivingServices {
 public:
  HostEngine(fs::path root, PrinterConnection connection)
      : store_(std::move(root)), connection_(std::move(connection)) {}

  asio::awaitable<FileManifest> receiveManifest(std::string ciphertext, std::string id,
                                                PrinterConnection connection) override {
    // The arguments are captured by value because this method is not itself a coroutine: its
    // parameters are gone once the awaitable is returned, before the body runs.
    return exec_.run([this, ciphertext, id, connection]() -> asio::awaitable<FileManifest> {
      // Opening and validating come before the map is written, so a throw from either leaves no
      // entry and later blocks for the job are still refused.
      auto manifest = TransferCrypto::open<FileManifest>(ciphertext, connection, "job/" + id);
      manifest.validate();
      manifests_[id] = manifest;
      co_return manifest;
    });
  }
  asio::awaitable<bool> hasReceived(std::string id, std::string) override {
    return exec_.run([this, id]() -> asio::awaitable<bool> { co_return received_.count(id) > 0; });
  }
  asio::awaitable<void> receiveChunk(Bytes data, std::int64_t index, std::string job,
                                     std::string) override {
    return exec_.run([this, data, index, job]() -> asio::awaitable<void> {
      auto found = manifests_.find(job);
      if (found == manifests_.end()) throw TransferError("Auftrag empfängt keine Daten.");
      store_.receive(data, index, found->second, connection_);
      co_return;
    });
  }
  asio::awaitable<void> finishReceiving(std::string id, std::string,
                                        std::string transport) override {
    return exec_.run([this, id, transport]() -> asio::awaitable<void> {
      // An id without a manifest makes at() throw std::out_of_range.
      auto manifest = manifests_.at(id);
      // The check owns copies of the store, manifest and connection, so the worker reads none of
      // the engine's members while it runs.
      auto check = [store = store_, manifest, connection = connection_] {
        store.verify(manifest, connection);
      };
      co_await offload(std::move(check));
      // Reached only when verify did not throw, so hasReceived stays false after a failed check.
      received_[id] = transport;
    });
  }

 private:
  SerialExecutor exec_;
  FilePayloadStore store_;
  PrinterConnection connection_;
  std::map<std::string, FileManifest> manifests_;
  std::map<std::string, std::string> received_;
};

TEST(ReceivingServices, ADocumentArrivesThroughTheWeakHandle) {
  test::TempFolder temp("kv-receive");
  const fs::path& folder = temp.path();

  PrinterConnection connection;
  connection.id = "5d0f3c3e-8f35-4a8e-9a56-6a3f2f6f7f10";
  connection.key = TransferCrypto::newKey();
  const std::string job = "0b7f1f0e-3a7c-4d86-bf5b-2f4f7e1f9c01";

  // The peer's side: a spooled PDF cut into blocks, its manifest sealed.
  {
    // The inner scope closes the stream, which flushes it, before prepare reads the file.
    std::ofstream spool(folder / "spool", std::ios::binary);
    // 9 header bytes plus 1048676 make 1048685, enough for a block 1 after block 0.
    spool << "%PDF-1.7\n" << std::string(1048576 + 100, 'x');
  }
  FilePayloadStore peer(folder / "peer");
  auto manifest =
      peer.prepare(folder / "spool", job, "Brief", "application/pdf", {}, connection, std::nullopt);
  auto sealed = TransferCrypto::seal(manifest, connection, "job/" + job);

  auto engine = std::make_shared<HostEngine>(folder / "host", connection);
  WeakPrintEngine handle = engine;
  auto services = handle.lock();
  ASSERT_TRUE(services);

  EXPECT_EQ(runBlocking(services->receiveManifest(sealed, job, connection)), manifest);
  EXPECT_FALSE(runBlocking(services->hasReceived(job, connection.id)));
  auto block0 = peer.readBlock(job, 0);
  auto block1 = peer.readBlock(job, 1);
  // Block 1 offered as block 0 is refused, and the refusal must not spoil index 0 for the right
  // data.
  EXPECT_THROW(runBlocking(services->receiveChunk(block1, 0, job, connection.id)), TransferError);
  runBlocking(services->receiveChunk(block0, 0, job, connection.id));
  runBlocking(services->receiveChunk(block0, 0, job, connection.id));  // repeated: accepted
  EXPECT_THROW(runBlocking(services->finishReceiving(job, connection.id, "direct")),
               std::system_error);  // block 1 is missing
  // A failed finish does not end the job: the missing block can still arrive and finishing can be
  // tried again.
  runBlocking(services->receiveChunk(block1, 1, job, connection.id));
  runBlocking(services->finishReceiving(job, connection.id, "direct"));
  EXPECT_TRUE(runBlocking(services->hasReceived(job, connection.id)));

  // The transport never keeps the engine alive.
  services.reset();
  // The pointer from lock() owned the engine too, so the handle expires only once both are reset.
  engine.reset();
  EXPECT_FALSE(handle.lock());
}

}  // namespace
}  // namespace kv
