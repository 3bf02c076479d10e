// The share switch of the settings window and what the other computer can
// print (see SettingsTwoComputers.h for the two computers; the host is here):
// with "Druckaufträge annehmen" off, the peer's printer refuses a job sent with
// lp to its queue (CUPS holds it, nothing reaches the host's printer); switched
// on again, a job sent with lp is printed by the host.
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

#include "QtTestApp.h"
#include "SettingsTwoComputers.h"
#include "engine/TestPdf.h"
#include "printing/SystemPrinterInstaller.h"
#include "ui/Appearance.h"
#include "ui/ConnectionSettingsRow.h"
#include "ui/SettingsWindow.h"

namespace kv::test {
namespace {

class SharePause : public TwoComputers {};

bool queueExists(const CupsFixture& cups, const std::string& queue) {
  return cups.runTool({"/usr/bin/lpstat", "-p", queue}).exitCode == 0;
}

TEST_F(SharePause, PausedShareRefusesThePeersJobsAndResumedAcceptsThem) {
  auto harness = startedModel();
  ApplicationModel& model = *harness->model;
  LocalPrinter office;
  for (const auto& printer : model.localPrinters())
    if (printer.id == "Office") office = printer;
  ASSERT_EQ(office.id, "Office");
  harness->await(model.share(office, "Büro", false));
  ASSERT_TRUE(model.invitation()) << model.error().value_or("");
  const PrinterConnection share = model.connections().at(0);

  auto peer = otherComputer();
  auto joined = peer->run({stationToolPath(), "join"}, *model.invitation());
  ASSERT_EQ(joined.exitStatus, 0) << joined.output << joined.errors;
  FixtureProcess station = peer->startStation("peer");
  PrinterConnection peerSide = share;
  peerSide.role = StationRole::peer;
  peerSide.localPort = 18640;
  const std::string queue = SystemPrinterInstaller::queueName(peerSide);
  ASSERT_TRUE(InterfaceHarness::runUntil([&] { return queueExists(*there, queue); }, 60s))
      << readFile(peer->log("peer"));

  ui::SettingsWindow window(model, {});
  window.show();
  QCheckBox* accept = window.view()->row(share.id)->acceptSwitch();
  const std::string capability = "/v2/rooms/" + share.id + "/capability 200";
  auto setAccepting = [&](bool accepting) {
    QTest::mouseClick(accept, Qt::LeftButton);
    ASSERT_TRUE(InterfaceHarness::runUntil(
        [&] { return model.connections().at(0).readOnly == !accepting; }));
    EXPECT_EQ(accept->isChecked(), accepting);
    // The peer's next pass takes the published capability.
    std::size_t fetched = count(relay->logText(), "GET " + capability);
    ASSERT_TRUE(relayLogs("GET " + capability, fetched + 1));
  };

  auto notCompleted = [&] {
    return there->runTool({"/usr/bin/lpstat", "-W", "not-completed", "-o", queue}).output;
  };
  auto pdf = peer->path() / "page.pdf";
  writePdf(pdf.string(), "Kestrovane Pause", 1, 2000);

  setAccepting(false);
  auto sent = there->runTool({"/usr/bin/lp", "-d", queue, pdf.string()});
  ASSERT_EQ(sent.exitCode, 0) << sent.output;
  // Refused: the peer's printer takes no job, CUPS holds it, nothing reaches the host.
  InterfaceHarness::runUntil([] { return false; }, 3s);
  EXPECT_TRUE(here->printedFiles("Office").empty());
  EXPECT_FALSE(notCompleted().empty());
  // (CUPS' backend would try the held job again only after a growing pause.)
  there->runTool({"/usr/bin/cancel", "-a", queue});
  ASSERT_TRUE(InterfaceHarness::runUntil([&] { return notCompleted().empty(); }, 30s));

  setAccepting(true);
  sent = there->runTool({"/usr/bin/lp", "-d", queue, pdf.string()});
  ASSERT_EQ(sent.exitCode, 0) << sent.output;
  // The host is the model on this thread: the wait must keep its loop running.
  EXPECT_TRUE(
      InterfaceHarness::runUntil([&] { return !here->printedFiles("Office").empty(); }, 60s))
      << readFile(peer->log("peer")) << "\nRELAY:\n"
      << relay->logText();
  EXPECT_TRUE(InterfaceHarness::runUntil([&] { return notCompleted().empty(); }, 60s));
  EXPECT_EQ(here->printedFiles("Office").size(), 1u) << "the cancelled job never arrives";
}

TEST(SharePauseOutside, RunInsideANetworkNamespace) {
  KV_RUN_TWO_COMPUTERS("SharePause.*");
}

}  // namespace
}  // namespace kv::test
