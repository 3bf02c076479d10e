// The host's receiving of a job, whichever way it comes (the relay in the host
// pass, the data channel through the direct transport): the sealed manifest,
// the sealed blocks, the whole-document check and the move to received; and
// the sealed status reports put to the relay.
#include "engine/NotBuilt.h"
#include "engine/PrintEngine.h"

namespace kv {

asio::awaitable<FileManifest> PrintEngine::receiveManifest(std::string /*ciphertext*/,
                                                           std::string /*id*/,
                                                           PrinterConnection /*connection*/) {
  return executor_.run([self = shared_from_this()]() -> asio::awaitable<FileManifest> {
    notBuilt("PrintEngine::receiveManifest");
    co_return FileManifest{};
  });
}

asio::awaitable<bool> PrintEngine::hasReceived(std::string /*id*/, std::string /*room*/) {
  return executor_.run([self = shared_from_this()]() -> asio::awaitable<bool> {
    notBuilt("PrintEngine::hasReceived");
    co_return false;
  });
}

asio::awaitable<void> PrintEngine::receiveChunk(Bytes /*data*/, std::int64_t /*index*/,
                                                std::string /*job*/, std::string /*room*/) {
  return executor_.run([self = shared_from_this()]() -> asio::awaitable<void> {
    notBuilt("PrintEngine::receiveChunk");
    co_return;
  });
}

asio::awaitable<void> PrintEngine::finishReceiving(std::string /*id*/, std::string /*room*/,
                                                   std::string /*transport*/) {
  return executor_.run([self = shared_from_this()]() -> asio::awaitable<void> {
    notBuilt("PrintEngine::finishReceiving");
    co_return;
  });
}

asio::awaitable<void> PrintEngine::publishReport(std::string /*id*/,
                                                 PrinterConnection /*connection*/) {
  notBuilt("PrintEngine::publishReport");
  co_return;
}

}  // namespace kv
