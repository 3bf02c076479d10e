// Reload between a host station and a peer that is the model in this process
// (see TwoComputersTest.h): a changed host default, a taken port, a failing
// installer, ten reloads at once.
#include "app/TwoComputersTest.h"

namespace kv::test {
namespace {

class PeerReload : public TwoComputersTest {
 protected:
  static void SetUpTestSuite() { startSchedulers({}, {"Office"}); }
  static void TearDownTestSuite() { stopSchedulers(); }

  void SetUp() override {
    TwoComputersTest::SetUp();
    if (IsSkipped()) return;
    code = otherShares("Office");
    startOtherStation();
  }
  std::string join(ApplicationModel& model) {
    EXPECT_TRUE(await(model.join(code))) << model.error().value_or("");
    EXPECT_EQ(model.connections().size(), 1u);
    return model.connections().empty() ? "" : model.connections()[0].id;
  }

  std::string code;
};

TEST_F(PeerReload, AChangedHostDefaultMakesExactlyOneMoreInstallation) {
  auto& model = startModel();
  auto id = join(model);
  ASSERT_TRUE(runUntil([&] { return model.installedQueues().count(id) > 0; })) << otherLog();
  EXPECT_EQ(model.installedQueues().at(id), queueOf(id));
  EXPECT_EQ(keysOf(model, id), 1u);
  EXPECT_TRUE(model.installationErrors().empty());

  otherCups->lpadmin({"-p", "Office", "-o", "sides-default=two-sided-long-edge"});
  ASSERT_TRUE(runUntil([&] { return keysOf(model, id) == 2; })) << otherLog();
  // The key is recorded before the installation runs: let it end first.
  runFor(3s);
  auto requests = installRequests(*ownCups);
  runFor(4s);
  EXPECT_EQ(keysOf(model, id), 2u);
  EXPECT_EQ(installRequests(*ownCups), requests);
  EXPECT_TRUE(model.installationErrors().empty());
  EXPECT_TRUE(queueExists(*ownCups, queueOf(id)));
  otherCups->lpadmin({"-p", "Office", "-R", "sides-default"});
}

TEST_F(PeerReload, ATakenPortKeepsTheQueueBackUntilTheListenerStarts) {
  // Joined at an earlier start of the station, which ended before any pass
  // brought the capability (a join itself skips a taken port). When the
  // station starts again, another program holds the connection's port.
  auto& joining = startModel([](auto& options) { options.loopPause = std::chrono::hours(1); });
  auto id = join(joining);
  ASSERT_FALSE(joining.connections().empty());
  auto port = joining.connections()[0].localPort;
  harness.reset();
  ASSERT_TRUE(waitUntil([&] { return !portOpen(port); }, 10s));
  asio::io_context context;
  auto holder = std::make_unique<asio::ip::tcp::acceptor>(
      context, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port));
  auto& model = startModel();
  ASSERT_EQ(model.connections().size(), 1u);
  ASSERT_TRUE(runUntil([&] { return model.installationErrors().count(id) > 0; }));
  EXPECT_TRUE(model.installationErrors().at(id).starts_with("Lokaler Druckeingang: "))
      << model.installationErrors().at(id);
  // Tried again on later reloads, and no queue meanwhile, even with the capability.
  ASSERT_TRUE(runUntil([&] { return model.capabilities().count(id) > 0; }));
  runFor(2s);
  EXPECT_TRUE(model.listeners().empty());
  EXPECT_TRUE(model.installedQueues().empty());
  EXPECT_FALSE(queueExists(*ownCups, queueOf(id)));

  holder.reset();
  ASSERT_TRUE(runUntil([&] { return model.installedQueues().count(id) > 0; }));
  EXPECT_EQ(model.listeners().size(), 1u);
  // The text stayed until the installation removed it.
  EXPECT_TRUE(model.installationErrors().empty());
  EXPECT_TRUE(queueExists(*ownCups, queueOf(id)));
}

TEST_F(PeerReload, AFailingInstallationIsNotRepeated) {
  auto tool = tools.path() / "lpadmin";
  auto calls = tools.path() / "calls";
  std::ofstream(tool) << "#!/bin/sh\necho x >> '" << calls.string() << "'\nexit 1\n";
  std::filesystem::permissions(tool, std::filesystem::perms(0755));
  auto& model = startModel([&](auto& options) { options.installer.lpadmin = tool.string(); });
  auto id = join(model);
  ASSERT_TRUE(runUntil([&] { return model.installationErrors().count(id) > 0; }));
  EXPECT_EQ(model.installationErrors().at(id),
            "Linux konnte den Drucker nicht einrichten. Bitte prüfe, ob dieser Benutzer Drucker "
            "hinzufügen darf, und versuche es erneut.");
  auto tries = readFile(calls);
  runFor(3s);
  EXPECT_EQ(readFile(calls), tries);
  EXPECT_EQ(keysOf(model, id), 1u);
  EXPECT_TRUE(model.installedQueues().empty());

  // Asked for, it is tried once more.
  await(model.retryInstallation(model.connections()[0]));
  EXPECT_GT(readFile(calls).size(), tries.size());
  tries = readFile(calls);
  runFor(2s);
  EXPECT_EQ(readFile(calls), tries);
}

TEST_F(PeerReload, TenReloadsAtOnceStartOneListener) {
  auto& model = startModel([](auto& options) { options.loopPause = std::chrono::hours(1); });
  int listenerChanges = 0;
  auto watch = model.listenersChanged.connect([&] { ++listenerChanges; });
  // The join's own reload starts the listener: the ten start while it waits.
  auto joining = harness->driver->start(model.join(code));
  std::vector<std::shared_ptr<MainDriver::VoidOutcome>> reloads;
  ASSERT_TRUE(runUntil([&] { return !model.connections().empty(); }));
  for (int i = 0; i < 10; ++i) reloads.push_back(harness->driver->start(model.reload()));
  ASSERT_TRUE(runUntil([&] {
    if (!joining->finished) return false;
    for (auto& reload : reloads)
      if (!reload->finished) return false;
    return true;
  }));
  EXPECT_EQ(model.listeners().size(), 1u);
  EXPECT_EQ(listenerChanges, 1);
  EXPECT_TRUE(model.installationErrors().empty());
  EXPECT_EQ(model.error(), std::nullopt);
}

TEST(PeerReloadOutside, RunsInsideANetworkNamespace) {
  KV_RUN_TWO_COMPUTERS("PeerReload.*");
}

}  // namespace
}  // namespace kv::test
