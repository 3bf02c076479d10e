// Two computers for the model's end-to-end tests, inside a private network
// namespace (loopback printers take ports from 18640 on): real relays print1
// and print2; this test process is one computer (a model with the tests'
// in-memory vault, on its own private cupsd "ownCups"); the other computer is
// kestrovane and kv-station in a home of their own, each run under a Secret
// Service of its own, on the private cupsd "otherCups".
//
//   class Suite : public TwoComputersTest {
//     static void SetUpTestSuite() { startSchedulers({"Office"}, {"Office"}); }
//     static void TearDownTestSuite() { stopSchedulers(); }
//   };
//   TEST(SuiteOutside, RunsInsideANetworkNamespace) { KV_RUN_TWO_COMPUTERS("Suite.*"); }
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "app/ModelTestSupport.h"
#include "app/StationHome.h"
#include "fixtures/CupsFixture.h"
#include "fixtures/HttpTestClient.h"
#include "fixtures/NetworkNamespace.h"
#include "fixtures/RelayProcess.h"
#include "printing/SystemPrinterInstaller.h"
#include "records/ConnectionVault.h"
#include "records/VaultTestSupport.h"

namespace kv::test {

using namespace std::chrono_literals;

inline std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Something listens on the loopback port.
inline bool portOpen(std::uint16_t port) {
  asio::io_context context;
  asio::ip::tcp::socket socket(context);
  asio::error_code error;
  socket.connect({asio::ip::address_v4::loopback(), port}, error);
  return !error;
}

// The queue the installer makes for a peer connection with that id.
inline std::string queueOf(const std::string& connectionID) {
  PrinterConnection connection;
  connection.id = connectionID;
  connection.role = StationRole::peer;
  connection.localPort = SystemPrinterInstaller::firstPort;
  return SystemPrinterInstaller::queueName(connection);
}

class TwoComputersTest : public ::testing::Test {
 protected:
  // Both schedulers with virtual printers of those names; this process talks
  // to ownCups.
  static void startSchedulers(const std::vector<std::string>& ownQueues,
                              const std::vector<std::string>& otherQueues) {
    if (!NetworkNamespace::inside()) return;
    ownCups = new CupsFixture();
    ownCups->start();
    ownCups->exportToProcess();
    for (const auto& queue : ownQueues) ownCups->addEverywhereQueue(queue);
    otherCups = new CupsFixture();
    otherCups->start();
    for (const auto& queue : otherQueues) otherCups->addEverywhereQueue(queue);
  }
  static void stopSchedulers() {
    delete ownCups;
    delete otherCups;
    ownCups = otherCups = nullptr;
  }

  void SetUp() override {
    KV_REQUIRE_NETWORK_NAMESPACE();
    store = std::make_shared<MemorySecretStore>();
    ConnectionVault::useStore(store);
    ConnectionVault::write(
        ConnectionVault::EnrollmentTokens{{"print1", RelayProcess::testEnrollmentToken()},
                                          {"print2", RelayProcess::testEnrollmentToken()}},
        ConnectionVault::relayEnrollmentAccount);
    relay1 = std::make_unique<RelayProcess>(std::vector<std::string>{"--node", "print1"});
    relay2 = std::make_unique<RelayProcess>(std::vector<std::string>{"--node", "print2"});
    other = computer(*otherCups);
  }
  void TearDown() override {
    harness.reset();
    otherStation.reset();
    ConnectionVault::useStore(nullptr);
  }

  static std::string tokensJson() {
    const auto& token = RelayProcess::testEnrollmentToken();
    return R"({"print1":")" + token + R"(","print2":")" + token + R"("})";
  }
  // A computer run by the programs: its home on that scheduler, knowing the
  // relays and holding their enrolment tokens in its Secret Service.
  std::unique_ptr<StationHome> computer(CupsFixture& cups) {
    auto home =
        std::make_unique<StationHome>(cups.socketPath(), relay1->baseUrl(), relay2->baseUrl());
    auto configured =
        home->runWithSecretService({kestrovanePath(), "--configure-relays"}, tokensJson());
    EXPECT_EQ(configured.exitStatus, 0) << configured.output << configured.errors;
    return home;
  }
  // The other computer shares one of its printers; returns the invitation code.
  std::string otherShares(const std::string& queue, const std::string& name = "Büro") {
    auto codeFile = other->path() / (queue + ".code");
    auto shared = other->runWithSecretService(
        {stationToolPath(), "share", "--queue", queue, "--name", name, "--code-file", codeFile});
    EXPECT_EQ(shared.exitStatus, 0) << shared.output << shared.errors;
    return readFile(codeFile);
  }
  // A computer joins with a code; returns the connection id.
  static std::string joins(const StationHome& home, const std::string& code) {
    auto joined = home.runWithSecretService({stationToolPath(), "join"}, code);
    EXPECT_EQ(joined.exitStatus, 0) << joined.output << joined.errors;
    std::smatch match;
    EXPECT_TRUE(std::regex_search(joined.output, match, std::regex("STATION_JOINED ([0-9a-f-]+)")));
    return match.size() > 1 ? match[1].str() : "";
  }
  void startOtherStation() {
    otherStation = std::make_unique<StationProcess>(other->startStationWithSecretService("other"));
  }
  std::string otherLog() const { return readFile(other->log("other")); }

  // The relay's test control (relay1).
  void fault(const std::string& rule) {
    HttpTestClient("127.0.0.1", relay1->port())
        .send("POST", "/test-control/faults", {{"Content-Type", "application/json"}}, rule);
  }
  void clearFaults() {
    HttpTestClient("127.0.0.1", relay1->port()).send("DELETE", "/test-control/faults");
  }

  // This process's computer: a started model.
  ApplicationModel& startModel(std::function<void(ApplicationModel::Options&)> adjust = {}) {
    harness = std::make_unique<ModelHarness>(MainKind::ioContext);
    harness->useAsHome();
    harness->options.loopPause = 200ms;
    harness->options.relayEndpoints = relayEndpoints(relay1->baseUrl(), relay2->baseUrl());
    if (adjust) adjust(harness->options);
    auto& model = harness->make();
    harness->driver->await(model.start());
    EXPECT_TRUE(model.hasEngine()) << model.error().value_or("");
    return model;
  }
  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 60s) {
    return harness->driver->runUntil(done, timeout);
  }
  void runFor(std::chrono::milliseconds duration) { harness->driver->runFor(duration); }
  template <class T>
  T await(asio::awaitable<T> operation) {
    return harness->driver->await(std::move(operation));
  }
  void await(asio::awaitable<void> operation) { harness->driver->await(std::move(operation)); }

  // The model joins the other computer's share and waits for the queue.
  PrinterConnection joinAndInstall(ApplicationModel& model, const std::string& code) {
    EXPECT_TRUE(await(model.join(code))) << model.error().value_or("");
    auto id = model.connections().back().id;
    EXPECT_TRUE(runUntil([&] { return model.installedQueues().count(id) > 0; })) << otherLog();
    return *find(model, id);
  }
  static const PrinterConnection* find(ApplicationModel& model, const std::string& id) {
    for (const auto& connection : model.connections())
      if (connection.id == id) return &connection;
    return nullptr;
  }
  static std::size_t keysOf(ApplicationModel& model, const std::string& id) {
    std::size_t n = 0;
    for (const auto& key : model.installationAttempts())
      if (key.starts_with(id + ":")) ++n;
    return n;
  }
  static bool queueExists(CupsFixture& cups, const std::string& queue) {
    return cups.runTool({"/usr/bin/lpstat", "-p", queue}).exitCode == 0;
  }
  static std::string queueDescription(CupsFixture& cups, const std::string& queue) {
    auto listing = cups.runTool({"/usr/bin/lpstat", "-l", "-p", queue}).output;
    std::smatch match;
    if (std::regex_search(listing, match, std::regex("Description: ([^\n]*)"))) return match[1];
    return "";
  }
  // CUPS-Add-Modify-Printer requests the scheduler has served.
  static std::size_t installRequests(CupsFixture& cups) {
    return occurrences(readFile(cups.root() + "/log/access_log"), "CUPS-Add-Modify-Printer");
  }

  static inline CupsFixture* ownCups = nullptr;
  static inline CupsFixture* otherCups = nullptr;
  std::shared_ptr<MemorySecretStore> store;
  std::unique_ptr<RelayProcess> relay1, relay2;
  std::unique_ptr<StationHome> other;
  std::unique_ptr<StationProcess> otherStation;
  std::unique_ptr<ModelHarness> harness;
  TempFolder tools{"kv-tools"};
};

}  // namespace kv::test

// Runs the suite's tests in a fresh namespace where ippeveprinter may listen
// on ::1 too.
#define KV_RUN_TWO_COMPUTERS(filter)                 \
  do {                                               \
    ::kv::test::ScopedEnvironment environment_;      \
    environment_.set("KV_NETNS_LOOPBACK_IPV6", "1"); \
    KV_RUN_TESTS_IN_NETWORK_NAMESPACE(filter);       \
  } while (0)
