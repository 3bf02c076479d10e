// Two computers for the settings window's end-to-end tests, each with its own
// cupsd with an ippeveprinter behind the queue "Office", and a real relay
// ("print1"): "here" is a model in this process (its settings window is under
// test), "there" a kestrovane station of its own, prepared with kv-station.
// The tests run inside a private network namespace (a peer's loopback printer
// takes port 18640) with ::1 on loopback (ippeveprinter listens there too):
//
//   class InstallationRetry : public TwoComputers {};   // SetUp skips outside
//   TEST_F(InstallationRetry, …) { auto harness = startedModel(); … }
//   TEST(InstallationRetryOutside, Runs) { KV_RUN_TWO_COMPUTERS("InstallationRetry.*"); }
//
// The model's loops run on this thread: every wait for something the host does
// (a printed file too) goes through InterfaceHarness::runUntil. A blocking wait
// such as CupsFixture::waitForPrintedFiles stops the host's passes until it ends.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "InterfaceHarness.h"
#include "app/StationHome.h"
#include "fixtures/CupsFixture.h"
#include "fixtures/NetworkNamespace.h"
#include "fixtures/RelayProcess.h"
#include "records/ConnectionVault.h"
#include "records/VaultTestSupport.h"

namespace kv::test {

using namespace std::chrono_literals;

inline std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class TwoComputers : public ::testing::Test {
 protected:
  // "here": the cupsd of the model in this process; "there": the station's.
  static void SetUpTestSuite() {
    if (!NetworkNamespace::inside()) return;
    here = new CupsFixture();
    here->start();
    here->addEverywhereQueue("Office");
    there = new CupsFixture();
    there->start();
    there->addEverywhereQueue("Office");
    here->exportToProcess();
    dataRoot = std::make_unique<TempFolder>("kv-two-computers");
  }
  static void TearDownTestSuite() {
    delete here;
    delete there;
    here = there = nullptr;
    dataRoot.reset();
  }
  void SetUp() override {
    KV_REQUIRE_NETWORK_NAMESPACE();
    store = std::make_shared<MemorySecretStore>();
    ConnectionVault::useStore(store);
    ConnectionVault::write(
        std::map<std::string, std::string>{{"print1", RelayProcess::testEnrollmentToken()}},
        ConnectionVault::relayEnrollmentAccount);
    relay = std::make_unique<RelayProcess>(std::vector<std::string>{"--node", "print1"});
    // This model's storage root is the test's own.
    data = dataRoot->path() / std::to_string(++testNumber);
    std::filesystem::create_directories(data);
    environment.set("XDG_DATA_HOME", data.string());
  }
  void TearDown() override { ConnectionVault::useStore(nullptr); }

  // The model of this computer, started, with short loops and test deadlines.
  std::unique_ptr<InterfaceHarness> startedModel() {
    auto harness =
        std::make_unique<InterfaceHarness>(std::vector<RelayEndpoint>{{"print1", relay->baseUrl()}},
                                           Clock(), [](ApplicationModel::Options& options) {
                                             options.loopPause = 200ms;
                                             options.engine.direct.stunServer.clear();
                                             options.engine.testDeadline = 8;
                                             options.engine.testPollInterval = 200ms;
                                           });
    harness->await(harness->model->start());
    EXPECT_TRUE(harness->model->hasEngine()) << harness->model->error().value_or("");
    return harness;
  }
  // The other computer, with the relay's token stored by the program itself.
  std::unique_ptr<StationHome> otherComputer() {
    // Both built-in relays must be named; print2 is this relay too (its health
    // check then finds another node, which nothing here needs).
    auto home =
        std::make_unique<StationHome>(there->socketPath(), relay->baseUrl(), relay->baseUrl());
    const auto& token = RelayProcess::testEnrollmentToken();
    auto configured = home->run({kestrovanePath(), "--configure-relays"},
                                R"({"print1":")" + token + R"(","print2":")" + token + "\"}");
    EXPECT_EQ(configured.exitStatus, 0) << configured.errors;
    return home;
  }
  // Waits until the relay's log holds at least n lines with part.
  bool relayLogs(const std::string& part, std::size_t n = 1, std::chrono::seconds timeout = 30s) {
    return InterfaceHarness::runUntil([&] { return count(relay->logText(), part) >= n; }, timeout);
  }

  static inline CupsFixture* here = nullptr;
  static inline CupsFixture* there = nullptr;
  std::shared_ptr<MemorySecretStore> store;
  std::unique_ptr<RelayProcess> relay;
  // This model's data folder, one per test below one folder of the suite: an
  // engine pass that ends just after its test may still write its folder,
  // which goes with the suite.
  static inline std::unique_ptr<TempFolder> dataRoot;
  static inline int testNumber = 0;
  std::filesystem::path data;
  ScopedEnvironment environment;
};

// Runs the program's tests that match filter inside a fresh namespace.
#define KV_RUN_TWO_COMPUTERS(filter)                                             \
  do {                                                                           \
    ::kv::test::ScopedEnvironment ipv6_;                                         \
    ipv6_.set("KV_NETNS_LOOPBACK_IPV6", "1"); /* ippeveprinter listens on ::1 */ \
    KV_RUN_TESTS_IN_NETWORK_NAMESPACE(filter);                                   \
  } while (0)

}  // namespace kv::test
