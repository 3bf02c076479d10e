// Renaming and removing a remote printer: this process's model is the
// computer that uses the other computer's printer (see TwoComputersTest.h).
#include "app/TwoComputersTest.h"

namespace kv::test {
namespace {

class RemoteActions : public TwoComputersTest {
 protected:
  static void SetUpTestSuite() { startSchedulers({}, {"Office"}); }
  static void TearDownTestSuite() { stopSchedulers(); }
};

TEST_F(RemoteActions, RenamingReplacesTheLoopbackPrinter) {
  auto code = otherShares("Office");
  startOtherStation();
  auto& model = startModel();
  auto connection = joinAndInstall(model, code);
  auto queue = model.installedQueues().at(connection.id);
  auto before = model.listeners().at(connection.id);

  EXPECT_TRUE(await(model.renamePrinter(PrinterListTarget::remote(connection), "  Oben  ")));
  EXPECT_FALSE(model.busy());
  EXPECT_EQ(model.error(), std::nullopt);
  ASSERT_EQ(model.listeners().count(connection.id), 1u);
  EXPECT_NE(model.listeners().at(connection.id), before);
  EXPECT_EQ(find(model, connection.id)->name, "Oben");
  EXPECT_EQ(queueDescription(*ownCups, queue), "Oben · Kestrovane");
  EXPECT_TRUE(model.installationErrors().empty());
  EXPECT_TRUE(portOpen(connection.localPort));
}

// A rename whose queue step fails after the loopback printer was stopped:
// the installer's text, and the next pass of the main loop starts the
// loopback printer again.
TEST_F(RemoteActions, ARenameThatFailsAfterStoppingTheListenerGetsItBack) {
  auto code = otherShares("Office");
  startOtherStation();
  auto& model = startModel();
  auto connection = joinAndInstall(model, code);
  auto queue = model.installedQueues().at(connection.id);
  auto before = model.listeners().at(connection.id);

  // A queue no longer aimed at the loopback printer: the installer refuses.
  ownCups->lpadmin({"-p", queue, "-v", "ipp://127.0.0.1:18699/ipp/print"});
  EXPECT_FALSE(await(model.renamePrinter(PrinterListTarget::remote(connection), "Oben")));
  EXPECT_EQ(model.error(),
            "Dieser Druckeranschluss gehört nicht zu Kestrovane und wurde nicht verändert.");
  EXPECT_FALSE(model.busy());
  ASSERT_TRUE(runUntil([&] {
    auto found = model.listeners().find(connection.id);
    return found != model.listeners().end() && found->second != before;
  }));
  EXPECT_TRUE(portOpen(connection.localPort));
}

TEST_F(RemoteActions, RemovalTakesQueuePortConnectionAndKeys) {
  auto code = otherShares("Office");
  startOtherStation();
  auto& model = startModel();
  auto connection = joinAndInstall(model, code);
  auto queue = model.installedQueues().at(connection.id);

  await(model.removePrinter(PrinterListTarget::remote(connection)));
  EXPECT_EQ(model.error(), std::nullopt);
  EXPECT_FALSE(queueExists(*ownCups, queue));
  EXPECT_FALSE(portOpen(connection.localPort));
  ASSERT_TRUE(find(model, connection.id));
  EXPECT_TRUE(find(model, connection.id)->revoked);
  EXPECT_EQ(keysOf(model, connection.id), 0u);
  EXPECT_TRUE(model.listeners().empty());
  EXPECT_TRUE(model.installedQueues().empty());
  // Later reloads leave it removed.
  runFor(1s);
  EXPECT_FALSE(queueExists(*ownCups, queue));
  EXPECT_TRUE(model.listeners().empty());
}

TEST_F(RemoteActions, RemovalStopsAtTheInstallerOrTheVault) {
  auto code = otherShares("Office");
  startOtherStation();
  auto& model = startModel();
  auto connection = joinAndInstall(model, code);
  auto queue = model.installedQueues().at(connection.id);

  // A queue no longer aimed at the loopback printer: the installer's text, the
  // engine untouched.
  ownCups->lpadmin({"-p", queue, "-v", "ipp://127.0.0.1:18699/ipp/print"});
  await(model.removePrinter(PrinterListTarget::remote(connection)));
  EXPECT_EQ(model.error(),
            "Dieser Druckeranschluss gehört nicht zu Kestrovane und wurde nicht verändert.");
  EXPECT_FALSE(find(model, connection.id)->revoked);
  EXPECT_TRUE(queueExists(*ownCups, queue));
  ownCups->lpadmin({"-p", queue, "-v", SystemPrinterInstaller::deviceURI(connection)});

  // The vault refuses the engine's write after the queue went: its text, and
  // the still active connection gets its queue back two passes later.
  model.setError(std::nullopt);
  store->updateStatus = -61;
  await(model.removePrinter(PrinterListTarget::remote(connection)));
  store->updateStatus.reset();
  EXPECT_EQ(model.error(), "Schlüsselbund konnte nicht aktualisiert werden (-61).");
  EXPECT_FALSE(find(model, connection.id)->revoked);
  EXPECT_TRUE(model.installedQueues().empty());
  ASSERT_TRUE(runUntil([&] { return queueExists(*ownCups, queue); }, 20s));
  ASSERT_TRUE(runUntil([&] { return model.installedQueues().count(connection.id) > 0; }));
}

TEST_F(RemoteActions, RemovalWhileAnInstallationWaitsLeavesNothing) {
  auto code = otherShares("Office");
  startOtherStation();
  auto slow = tools.path() / "lpadmin";
  std::ofstream(slow) << "#!/bin/sh\nsleep 2\nexec /usr/sbin/lpadmin \"$@\"\n";
  std::filesystem::permissions(slow, std::filesystem::perms(0755));
  auto& model = startModel([&](auto& options) { options.installer.lpadmin = slow.string(); });
  EXPECT_TRUE(await(model.join(code)));
  auto connection = model.connections().back();
  // The installation has begun (its key is recorded) and waits in lpadmin.
  ASSERT_TRUE(runUntil([&] { return keysOf(model, connection.id) > 0; }));
  await(model.removePrinter(PrinterListTarget::remote(connection)));
  EXPECT_EQ(model.error(), std::nullopt);
  runFor(3s);
  EXPECT_FALSE(queueExists(*ownCups, SystemPrinterInstaller::queueName(connection)));
  EXPECT_TRUE(model.listeners().empty());
  EXPECT_TRUE(model.installedQueues().empty());
  EXPECT_FALSE(portOpen(connection.localPort));
}

TEST(RemoteActionsOutside, RunInsideANetworkNamespace) {
  KV_RUN_TWO_COMPUTERS("RemoteActions.*");
}

}  // namespace
}  // namespace kv::test
