// The host's printing of a received job with CUPS: creation of the CUPS job,
// recovery of an interrupted creation, verification and hand-over of the
// document, and the CUPS job's status as the job's phase. Never prints a job a
// second time by itself.
#include "engine/NotBuilt.h"
#include "engine/PrintEngine.h"

namespace kv {

asio::awaitable<void> PrintEngine::processHostJob(std::string /*id*/,
                                                  PrinterConnection /*connection*/,
                                                  std::string /*queue*/) {
  notBuilt("PrintEngine::processHostJob");
  co_return;
}

}  // namespace kv
