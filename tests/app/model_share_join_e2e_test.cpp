// Share and join through the model against real relays print1 and print2: the
// side under test is a model in this process, the other computer a station
// prepared by kv-station in a home of its own. Inside a private network
// namespace (a joined peer's loopback printer takes port 18640).
#include <gtest/gtest.h>
#include <signal.h>

#include "app/ModelTestSupport.h"
#include "app/StationHome.h"
#include "fixtures/CupsFixture.h"
#include "fixtures/NetworkNamespace.h"
#include "fixtures/RelayProcess.h"
#include "records/ConnectionVault.h"
#include "records/VaultTestSupport.h"

namespace kv::test {
namespace {

using namespace std::chrono_literals;

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

char processState(pid_t pid) {
  auto stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  auto close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

std::string tokensJson() {
  const auto& token = RelayProcess::testEnrollmentToken();
  return R"({"print1":")" + token + R"(","print2":")" + token + R"("})";
}

class ShareJoin : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!NetworkNamespace::inside()) return;
    cups = new CupsFixture();
    cups->start();
    cups->exportToProcess();
    cups->addFileQueue("Office");
  }
  static void TearDownTestSuite() {
    delete cups;
    cups = nullptr;
  }
  void SetUp() override {
    KV_REQUIRE_NETWORK_NAMESPACE();
    store = std::make_shared<MemorySecretStore>();
    ConnectionVault::useStore(store);
    relay1 = std::make_unique<RelayProcess>(std::vector<std::string>{"--node", "print1"});
    relay2 = std::make_unique<RelayProcess>(std::vector<std::string>{"--node", "print2"});
  }
  void TearDown() override { ConnectionVault::useStore(nullptr); }

  // This process's vault holds the relays' enrolment tokens (for exactly these URLs).
  void storeTokens(std::map<std::string, std::string> tokens) {
    ConnectionVault::write(tokens, ConnectionVault::relayEnrollmentAccount);
  }
  // The other computer: a home with the relays' tokens stored by the program itself.
  std::unique_ptr<StationHome> otherComputer() {
    auto home =
        std::make_unique<StationHome>(cups->socketPath(), relay1->baseUrl(), relay2->baseUrl());
    auto configured = home->run({kestrovanePath(), "--configure-relays"}, tokensJson());
    EXPECT_EQ(configured.exitStatus, 0) << configured.errors;
    return home;
  }
  std::shared_ptr<ApplicationModel> startedModel(ModelHarness& harness) {
    harness.useAsHome();
    harness.options.loopPause = 100ms;
    harness.options.relayEndpoints = relayEndpoints(relay1->baseUrl(), relay2->baseUrl());
    auto& model = harness.make();
    harness.driver->await(model.start());
    EXPECT_TRUE(model.hasEngine()) << model.error().value_or("");
    return harness.model;
  }
  static LocalPrinter office(ApplicationModel& model) {
    for (const auto& printer : model.localPrinters())
      if (printer.id == "Office") return printer;
    throw std::runtime_error("no Office queue");
  }

  static inline CupsFixture* cups = nullptr;
  std::shared_ptr<MemorySecretStore> store;
  std::unique_ptr<RelayProcess> relay1, relay2;
};

TEST_F(ShareJoin, ShareGivesTheCodeAndKeepsASecondShareOut) {
  storeTokens({{"print1", RelayProcess::testEnrollmentToken()},
               {"print2", RelayProcess::testEnrollmentToken()}});
  ModelHarness harness(MainKind::ioContext);
  auto model = startedModel(harness);
  auto printer = office(*model);

  // print1 holds its answer while the first share waits for it.
  ASSERT_EQ(::kill(relay1->pid(), SIGSTOP), 0);
  struct Resume {
    pid_t pid;
    ~Resume() { ::kill(pid, SIGCONT); }
  } resume{relay1->pid()};
  ASSERT_TRUE(waitUntil([&] { return std::toupper(processState(relay1->pid())) == 'T'; }, 10s));
  auto first = harness.driver->start(model->share(printer, "Büro", false));
  ASSERT_TRUE(harness.driver->runUntil([&] { return model->busy(); }));
  harness.driver->await(model->share(printer, "Zweite", true));
  EXPECT_TRUE(model->busy());
  EXPECT_FALSE(first->finished);
  EXPECT_EQ(model->invitation(), std::nullopt);

  ::kill(relay1->pid(), SIGCONT);
  ASSERT_TRUE(harness.driver->runUntil([&] { return first->finished; }, 60s));
  EXPECT_FALSE(model->busy());
  ASSERT_TRUE(model->invitation()) << model->error().value_or("");
  EXPECT_EQ(model->error(), std::nullopt);
  ASSERT_EQ(model->connections().size(), 1u);
  const auto& share = model->connections()[0];
  EXPECT_EQ(share.role, StationRole::host);
  EXPECT_EQ(share.name, "Büro");
  EXPECT_EQ(share.localQueue, "Office");
  EXPECT_EQ(share.readOnly, false);
  EXPECT_EQ(share.relay, relay1->baseUrl());
  EXPECT_EQ(count(relay1->logText(), "POST /v2/rooms 200"), 1u);
  EXPECT_EQ(count(relay2->logText(), "POST /v2/rooms"), 0u);

  // The other computer joins with the code.
  auto other = otherComputer();
  auto joined = other->run({stationToolPath(), "join"}, *model->invitation());
  ASSERT_EQ(joined.exitStatus, 0) << joined.output << joined.errors;
  EXPECT_EQ(joined.output, "STATION_JOINED " + share.id + " 18640\n");
  // Nothing of the code reaches the output.
  EXPECT_EQ(joined.output.find(model->invitation()->substr(4, 40)), std::string::npos);
}

TEST_F(ShareJoin, AShareFailingAtBothRelaysShowsItsTextAndReloads) {
  storeTokens({{"print1", RelayProcess::testEnrollmentToken()},
               {"print2", RelayProcess::testEnrollmentToken()}});
  ModelHarness harness(MainKind::pumped);
  auto model = startedModel(harness);
  auto printer = office(*model);
  relay1->stop();
  relay2->stop();
  int reloads = 0;
  auto watch = model->connectionsChanged.connect([&] { ++reloads; });
  // The loops reload too: count only what the share adds after its failure.
  std::optional<int> reloadsAtError;
  auto errorWatch = model->errorChanged.connect([&] { reloadsAtError = reloads; });
  harness.driver->await(model->share(printer, "Büro", false));
  ASSERT_TRUE(model->error());
  EXPECT_EQ(*model->error(), "Verbindung zum Server nicht möglich. (-1004)");
  EXPECT_EQ(model->invitation(), std::nullopt);
  EXPECT_FALSE(model->busy());
  ASSERT_TRUE(reloadsAtError);
  EXPECT_GT(reloads, *reloadsAtError);
  EXPECT_TRUE(model->connections().empty());
}

TEST_F(ShareJoin, JoinEnrolsOnlyWhereATokenIsStoredForExactlyThatRelay) {
  auto other = otherComputer();
  auto shareOnce = [&](const std::string& name) {
    auto codeFile = other->path() / (name + ".code");
    auto shared = other->run(
        {stationToolPath(), "share", "--queue", "Office", "--name", name, "--code-file", codeFile});
    EXPECT_EQ(shared.exitStatus, 0) << shared.output << shared.errors;
    EXPECT_TRUE(shared.output.starts_with("STATION_SHARED ")) << shared.output;
    EXPECT_EQ(fileMode(codeFile), 0600u);
    return readFile(codeFile);
  };
  auto firstCode = shareOnce("Erster");
  auto secondCode = shareOnce("Zweiter");

  ModelHarness harness(MainKind::ioContext);
  auto model = startedModel(harness);
  auto enrolments = [&] { return count(relay1->logText(), "POST /v2/devices/enroll"); };
  auto before = enrolments();

  // No token stored for print1 here: straight to the claim.
  storeTokens({{"print2", RelayProcess::testEnrollmentToken()}});
  int busySignals = 0;
  auto watch = model->busyChanged.connect([&] { ++busySignals; });
  EXPECT_TRUE(harness.driver->await(model->join(firstCode)));
  EXPECT_EQ(busySignals, 2);
  EXPECT_EQ(model->error(), std::nullopt);
  ASSERT_EQ(model->connections().size(), 1u);
  EXPECT_EQ(model->connections()[0].role, StationRole::peer);
  EXPECT_EQ(model->connections()[0].name, "Erster");
  EXPECT_EQ(model->connections()[0].localPort, 18640);
  // The relay writes its log line after answering: wait for it.
  EXPECT_TRUE(waitUntil([&] { return count(relay1->logText(), "/claim") == 1u; }, 5s));
  EXPECT_EQ(enrolments(), before);

  // A token for exactly this URL: the device enrols there first.
  storeTokens({{"print1", RelayProcess::testEnrollmentToken()}});
  EXPECT_TRUE(harness.driver->await(model->join(secondCode)));
  EXPECT_TRUE(waitUntil([&] { return enrolments() == before + 1; }, 5s));
  ASSERT_EQ(model->connections().size(), 2u);
  EXPECT_EQ(model->connections()[1].localPort, 18641);

  // The same code again: the engine's text, false.
  EXPECT_FALSE(harness.driver->await(model->join(secondCode)));
  EXPECT_TRUE(model->error());
  EXPECT_FALSE(model->busy());
}

TEST(ShareJoinOutside, RunsInsideANetworkNamespace) {
  KV_RUN_TESTS_IN_NETWORK_NAMESPACE("ShareJoin.*");
}

}  // namespace
}  // namespace kv::test
