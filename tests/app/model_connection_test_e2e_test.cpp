// The connection test and the withdrawal refused to the using computer: this
// process's model uses two of the other computer's printers (see
// TwoComputersTest.h).
#include "app/TwoComputersTest.h"

namespace kv::test {
namespace {

class ConnectionTest : public TwoComputersTest {
 protected:
  static void SetUpTestSuite() { startSchedulers({}, {"Office", "Spare"}); }
  static void TearDownTestSuite() { stopSchedulers(); }
};

TEST_F(ConnectionTest, AnswersRunsAlongsideAndTheMissingPrinter) {
  auto office = otherShares("Office");
  auto spare = otherShares("Spare");
  startOtherStation();
  auto& model = startModel();
  auto first = joinAndInstall(model, office);
  auto second = joinAndInstall(model, spare);

  await(model.testConnection(first));
  EXPECT_EQ(model.testResults().at(first.id),
            "Verbindung bestätigt. Die andere App antwortet und kennt den Drucker. Es wurde kein "
            "Druckauftrag erstellt.");
  EXPECT_TRUE(model.testing().empty());

  // A second test of one connection returns at once; another's runs alongside.
  auto running = harness->driver->start(model.testConnection(first));
  ASSERT_TRUE(runUntil([&] { return model.testing().count(first.id) > 0; }));
  EXPECT_EQ(model.testResults().count(first.id), 0u);
  await(model.testConnection(first));
  EXPECT_FALSE(running->finished);
  auto alongside = harness->driver->start(model.testConnection(second));
  ASSERT_TRUE(runUntil([&] { return model.testing().size() == 2; }));
  ASSERT_TRUE(runUntil([&] { return running->finished && alongside->finished; }));
  EXPECT_EQ(model.testResults().size(), 2u);

  // The other computer's queue gone: the answer says so.
  otherCups->lpadmin({"-x", "Spare"});
  await(model.testConnection(second));
  EXPECT_EQ(model.testResults().at(second.id),
            "Die andere App antwortet, aber ihr lokaler Drucker fehlt. Es wurde kein "
            "Druckauftrag erstellt.");
  EXPECT_EQ(model.error(), std::nullopt);

  // Only the sharing computer withdraws a share.
  await(model.revoke(first));
  EXPECT_EQ(model.error(), "Widerruf erfolgt auf dem freigebenden Computer.");
  EXPECT_FALSE(find(model, first.id)->revoked);
}

TEST(ConnectionTestOutside, RunsInsideANetworkNamespace) {
  KV_RUN_TWO_COMPUTERS("ConnectionTest.*");
}

}  // namespace
}  // namespace kv::test
