// Two stations: both computers run kestrovane, the peer's queue is installed
// once the host's capability arrives, and a PDF printed on the peer comes out
// of the host's virtual printer (see TwoComputersTest.h; here this process's
// scheduler is the peer's, and the peer is a station process too).
#include "app/TwoComputersTest.h"
#include "engine/TestPdf.h"

namespace kv::test {
namespace {

// The IPP status of a Get-Printer-Attributes sent to a loopback printer; 0
// when nothing answers.
int loopbackPrinterStatus(std::uint16_t port) {
  auto request = CupsFixture::getPrinterAttributesRequest(
      "ipp://127.0.0.1:" + std::to_string(port) + "/ipp/print");
  HttpReply reply;
  try {
    reply = HttpTestClient("127.0.0.1", port)
                .send("POST", "/ipp/print", {{"Content-Type", "application/ipp"}},
                      std::string(request.begin(), request.end()));
  } catch (const std::exception&) {
    return 0;  // nothing listens
  }
  if (reply.status != 200 || reply.body.size() < 4) return 0;
  return (static_cast<unsigned char>(reply.body[2]) << 8) |
         static_cast<unsigned char>(reply.body[3]);
}

class TwoStations : public TwoComputersTest {
 protected:
  static void SetUpTestSuite() { startSchedulers({}, {"Office"}); }
  static void TearDownTestSuite() { stopSchedulers(); }
};

TEST_F(TwoStations, InstallTheQueueOnceAndPrint) {
  auto code = otherShares("Office");
  startOtherStation();

  // The relay refuses the capability to the peer for now.
  fault(R"({"method":"GET","path":"/capability","status":503,"count":100000})");
  auto peer = computer(*ownCups);
  auto id = joins(*peer, code);
  ASSERT_FALSE(id.empty());
  std::string queue = queueOf(id);
  StationProcess peerStation(peer->startStationWithSecretService("peer"));

  // The loopback printer answers, but without the host's capability it has no
  // attributes to give, and no queue is made.
  ASSERT_TRUE(waitUntil([] { return loopbackPrinterStatus(18640) == 0x0502; }, 30s))
      << readFile(peer->log("peer"));
  EXPECT_FALSE(queueExists(*ownCups, queue));
  EXPECT_EQ(installRequests(*ownCups), 0u);

  clearFaults();
  ASSERT_TRUE(waitUntil([&] { return queueExists(*ownCups, queue); }, 60s))
      << readFile(peer->log("peer"));
  // One installation's requests, none on later passes.
  ASSERT_TRUE(waitUntil([&] { return installRequests(*ownCups) > 0; }, 10s));
  waitUntil([] { return false; }, 2s);
  auto installed = installRequests(*ownCups);
  waitUntil([] { return false; }, 5s);
  EXPECT_EQ(installRequests(*ownCups), installed);

  auto pdf = peer->path() / "page.pdf";
  writePdf(pdf.string(), "Kestrovane reload", 1, 20000);
  ASSERT_EQ(ownCups->runTool({"/usr/bin/lp", "-d", queue, pdf.string()}).exitCode, 0);
  EXPECT_TRUE(otherCups->waitForPrintedFiles("Office", 1, 90s)) << otherLog();
  EXPECT_TRUE(waitUntil(
      [&] {
        return ownCups->runTool({"/usr/bin/lpstat", "-W", "not-completed", "-o", queue})
            .output.empty();
      },
      60s));
  EXPECT_TRUE(otherStation->running());
  EXPECT_TRUE(peerStation.running());
}

TEST(TwoStationsOutside, RunInsideANetworkNamespace) {
  KV_RUN_TWO_COMPUTERS("TwoStations.*");
}

}  // namespace
}  // namespace kv::test
