// The connection test: the peer's sealed request and its polling for the
// answer, and the host's sealed answer, kept per request id.
#include "engine/NotBuilt.h"
#include "engine/PrintEngine.h"

namespace kv {

asio::awaitable<ConnectionTestResponse> PrintEngine::testConnection(std::string /*room*/) {
  return executor_.run([self = shared_from_this()]() -> asio::awaitable<ConnectionTestResponse> {
    notBuilt("PrintEngine::testConnection");
    co_return ConnectionTestResponse{};
  });
}

asio::awaitable<void> PrintEngine::answerConnectionTest(PrinterConnection /*connection*/,
                                                        std::string /*queue*/) {
  notBuilt("PrintEngine::answerConnectionTest");
  co_return;
}

}  // namespace kv
