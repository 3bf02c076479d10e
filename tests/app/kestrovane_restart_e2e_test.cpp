// Two stations prepared with kv-station and run as kestrovane: a PDF printed
// on the peer comes out of the host's printer; after SIGTERM and a restart the
// peer installs nothing again and a second job prints (see TwoComputersTest.h;
// this process's scheduler is the peer's).
#include "app/TwoComputersTest.h"
#include "engine/TestPdf.h"

namespace kv::test {
namespace {

class StationRestart : public TwoComputersTest {
 protected:
  static void SetUpTestSuite() { startSchedulers({}, {"Office"}); }
  static void TearDownTestSuite() { stopSchedulers(); }

  // Prints a PDF to the peer's queue and waits until the host's printer has
  // `printed` documents and the peer's CUPS job has completed.
  void printOnce(const StationHome& peer, const std::string& queue, std::size_t printed) {
    auto pdf = peer.path() / ("page" + std::to_string(printed) + ".pdf");
    writePdf(pdf.string(), "Kestrovane " + std::to_string(printed), 1, 20000,
             static_cast<std::uint32_t>(printed));
    ASSERT_EQ(ownCups->runTool({"/usr/bin/lp", "-d", queue, pdf.string()}).exitCode, 0);
    EXPECT_TRUE(otherCups->waitForPrintedFiles("Office", printed, 90s))
        << otherLog() << readFile(peer.log("peer"));
    EXPECT_TRUE(waitUntil(
        [&] {
          return ownCups->runTool({"/usr/bin/lpstat", "-W", "not-completed", "-o", queue})
              .output.empty();
        },
        60s));
  }
};

TEST_F(StationRestart, ThePeerPrintsBeforeAndAfterARestart) {
  auto code = otherShares("Office");
  startOtherStation();
  auto peer = computer(*ownCups);
  auto queue = queueOf(joins(*peer, code));
  auto peerStation = std::make_unique<StationProcess>(peer->startStationWithSecretService("peer"));
  ASSERT_TRUE(waitUntil([&] { return queueExists(*ownCups, queue); }, 60s))
      << readFile(peer->log("peer"));
  printOnce(*peer, queue, 1);

  // SIGTERM: the station ends at once (no handler of its own).
  auto installed = installRequests(*ownCups);
  peerStation->stop();
  EXPECT_FALSE(portOpen(18640));
  peerStation = std::make_unique<StationProcess>(peer->startStationWithSecretService("peer"));
  ASSERT_TRUE(waitUntil([] { return portOpen(18640); }, 30s)) << readFile(peer->log("peer"));
  printOnce(*peer, queue, 2);
  EXPECT_EQ(installRequests(*ownCups), installed);
  EXPECT_TRUE(peerStation->running());
}

TEST(StationRestartOutside, RunsInsideANetworkNamespace) {
  KV_RUN_TWO_COMPUTERS("StationRestart.*");
}

}  // namespace
}  // namespace kv::test
