// Share and join through the model, and the sharing computer's own actions
// (pause, rename of a shared local printer, withdrawal): this process's model
// against a station prepared with kv-station (see TwoComputersTest.h).
#include <signal.h>

#include "app/TwoComputersTest.h"

namespace kv::test {
namespace {

char processState(pid_t pid) {
  auto stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  auto close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

// printer-is-accepting-jobs of a loopback printer, as ipptool reads it.
std::string acceptingJobs(std::uint16_t port) {
  auto run = runTool({"/usr/bin/ipptool", "-T", "5", "-tv",
                      "ipp://127.0.0.1:" + std::to_string(port) + "/ipp/print",
                      "/usr/share/cups/ipptool/get-printer-attributes.test"},
                     currentEnvironment());
  std::smatch match;
  if (std::regex_search(run.output, match,
                        std::regex("printer-is-accepting-jobs \\(boolean\\) = (\\w+)")))
    return match[1];
  return "";
}

class ShareJoin : public TwoComputersTest {
 protected:
  static void SetUpTestSuite() { startSchedulers({"Office"}, {"Office"}); }
  static void TearDownTestSuite() { stopSchedulers(); }

  // This process's vault holds exactly these enrolment tokens.
  void storeTokens(ConnectionVault::EnrollmentTokens tokens) {
    ConnectionVault::write(tokens, ConnectionVault::relayEnrollmentAccount);
  }
  static LocalPrinter office(ApplicationModel& model) {
    for (const auto& printer : model.localPrinters())
      if (printer.id == "Office") return printer;
    throw std::runtime_error("no Office queue");
  }
};

TEST_F(ShareJoin, ShareGivesTheCodeAndKeepsASecondShareOut) {
  auto& model = startModel();
  auto printer = office(model);

  // print1 holds its answer while the first share waits for it.
  ASSERT_EQ(::kill(relay1->pid(), SIGSTOP), 0);
  struct Resume {
    pid_t pid;
    ~Resume() { ::kill(pid, SIGCONT); }
  } resume{relay1->pid()};
  ASSERT_TRUE(waitUntil([&] { return std::toupper(processState(relay1->pid())) == 'T'; }, 10s));
  auto first = harness->driver->start(model.share(printer, "Büro", false));
  ASSERT_TRUE(runUntil([&] { return model.busy(); }));
  await(model.share(printer, "Zweite", true));
  EXPECT_TRUE(model.busy());
  EXPECT_FALSE(first->finished);
  EXPECT_EQ(model.invitation(), std::nullopt);

  ::kill(relay1->pid(), SIGCONT);
  ASSERT_TRUE(runUntil([&] { return first->finished; }));
  EXPECT_FALSE(model.busy());
  ASSERT_TRUE(model.invitation()) << model.error().value_or("");
  EXPECT_EQ(model.error(), std::nullopt);
  ASSERT_EQ(model.connections().size(), 1u);
  const auto share = model.connections()[0];
  EXPECT_EQ(share.role, StationRole::host);
  EXPECT_EQ(share.name, "Büro");
  EXPECT_EQ(share.localQueue, "Office");
  EXPECT_EQ(share.readOnly, false);
  EXPECT_EQ(share.relay, relay1->baseUrl());
  EXPECT_EQ(occurrences(relay1->logText(), "POST /v2/rooms 200"), 1u);
  EXPECT_EQ(occurrences(relay2->logText(), "POST /v2/rooms"), 0u);

  // The other computer joins with the code; nothing of the code reaches its output.
  auto joined = other->runWithSecretService({stationToolPath(), "join"}, *model.invitation());
  ASSERT_EQ(joined.exitStatus, 0) << joined.output << joined.errors;
  EXPECT_EQ(joined.output, "STATION_JOINED " + share.id + " 18640\n");
  EXPECT_EQ(joined.output.find(model.invitation()->substr(4, 40)), std::string::npos);
}

TEST_F(ShareJoin, AShareFailingAtBothRelaysShowsItsTextAndReloads) {
  auto& model = startModel([](auto& options) { options.loopPause = std::chrono::hours(1); });
  auto printer = office(model);
  relay1->stop();
  relay2->stop();
  int reloads = 0;
  auto watch = model.connectionsChanged.connect([&] { ++reloads; });
  std::optional<int> reloadsAtError;
  auto errorWatch = model.errorChanged.connect([&] { reloadsAtError = reloads; });
  await(model.share(printer, "Büro", false));
  ASSERT_TRUE(model.error());
  EXPECT_EQ(*model.error(), "Verbindung zum Server nicht möglich. (-1004)");
  EXPECT_EQ(model.invitation(), std::nullopt);
  EXPECT_FALSE(model.busy());
  // Reloaded after the failure.
  ASSERT_TRUE(reloadsAtError);
  EXPECT_EQ(reloads, *reloadsAtError + 1);
  EXPECT_TRUE(model.connections().empty());
}

TEST_F(ShareJoin, JoinEnrolsOnlyWhereATokenIsStoredForExactlyThatRelay) {
  auto firstCode = otherShares("Office", "Erster");
  auto secondCode = otherShares("Office", "Zweiter");
  auto& model = startModel();
  auto enrolments = [&] { return occurrences(relay1->logText(), "POST /v2/devices/enroll"); };
  auto before = enrolments();

  // No token stored for print1 here: straight to the claim.
  storeTokens({{"print2", RelayProcess::testEnrollmentToken()}});
  int busySignals = 0;
  auto watch = model.busyChanged.connect([&] { ++busySignals; });
  EXPECT_TRUE(await(model.join(firstCode)));
  EXPECT_EQ(busySignals, 2);
  EXPECT_EQ(model.error(), std::nullopt);
  ASSERT_EQ(model.connections().size(), 1u);
  EXPECT_EQ(model.connections()[0].role, StationRole::peer);
  EXPECT_EQ(model.connections()[0].name, "Erster");
  EXPECT_EQ(model.connections()[0].localPort, 18640);
  EXPECT_TRUE(waitUntil([&] { return occurrences(relay1->logText(), "/claim") == 1u; }, 5s));
  EXPECT_EQ(enrolments(), before);

  // A token for exactly this URL: the device enrols there first.
  storeTokens({{"print1", RelayProcess::testEnrollmentToken()}});
  EXPECT_TRUE(await(model.join(secondCode)));
  EXPECT_TRUE(waitUntil([&] { return enrolments() == before + 1; }, 5s));
  ASSERT_EQ(model.connections().size(), 2u);
  EXPECT_EQ(model.connections()[1].localPort, 18641);

  // The same code again: the engine's text, false.
  EXPECT_FALSE(await(model.join(secondCode)));
  EXPECT_TRUE(model.error());
  EXPECT_FALSE(model.busy());
}

TEST_F(ShareJoin, TheSharingComputerPausesRenamesAndWithdraws) {
  auto& model = startModel();
  auto printer = office(model);
  await(model.share(printer, "Büro", false));
  ASSERT_TRUE(model.invitation()) << model.error().value_or("");
  auto code = *model.invitation();
  auto shared = model.connections().back();
  await(model.share(printer, "Zweite", false));
  auto withdrawn = model.connections().back();
  await(model.revoke(withdrawn));
  EXPECT_EQ(model.error(), std::nullopt);
  EXPECT_TRUE(find(model, withdrawn.id)->revoked);

  EXPECT_EQ(joins(*other, code), shared.id);
  startOtherStation();
  // This computer publishes its capability while its loops run.
  ASSERT_TRUE(runUntil([] { return acceptingJobs(18640) == "true"; }, 30s)) << otherLog();

  // Paused: the other computer's printer stops accepting after its next pass.
  await(model.setPrintingEnabled(shared, false));
  EXPECT_EQ(find(model, shared.id)->readOnly, true);
  EXPECT_TRUE(runUntil([] { return acceptingJobs(18640) == "false"; }, 10s)) << otherLog();
  await(model.setPrintingEnabled(shared, true));
  EXPECT_EQ(find(model, shared.id)->readOnly, false);
  EXPECT_TRUE(runUntil([] { return acceptingJobs(18640) == "true"; }, 10s)) << otherLog();

  // Renamed as a local printer: only the active share takes the name.
  EXPECT_TRUE(await(model.renamePrinter(PrinterListTarget::local(printer), " Büro oben ")));
  EXPECT_EQ(find(model, shared.id)->name, "Büro oben");
  EXPECT_EQ(find(model, withdrawn.id)->name, "Zweite");
  EXPECT_EQ(model.localPrinterNames().at("Office"), "Büro oben");
  EXPECT_EQ(model.error(), std::nullopt);
}

TEST(ShareJoinOutside, RunsInsideANetworkNamespace) {
  KV_RUN_TWO_COMPUTERS("ShareJoin.*");
}

}  // namespace
}  // namespace kv::test
