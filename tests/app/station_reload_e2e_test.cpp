// Reload and the loops between two computers: real relays, a host station
// (kestrovane under its own Secret Service) sharing a virtual printer of its
// private cupsd, and a peer that is a kestrovane process too or a model in this
// test process, with a private cupsd of its own. Share and join are made
// beforehand with kv-station or the model's own join. Inside a private
// network namespace: the peer's loopback printers take ports from 18640 on.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "app/ModelTestSupport.h"
#include "app/StationHome.h"
#include "engine/TestPdf.h"
#include "fixtures/CupsFixture.h"
#include "fixtures/HttpTestClient.h"
#include "fixtures/NetworkNamespace.h"
#include "fixtures/RelayProcess.h"
#include "printing/SystemPrinterInstaller.h"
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

std::string tokensJson() {
  const auto& token = RelayProcess::testEnrollmentToken();
  return R"({"print1":")" + token + R"(","print2":")" + token + R"("})";
}

std::string queueOf(const std::string& connectionID) {
  PrinterConnection connection;
  connection.id = connectionID;
  connection.role = StationRole::peer;
  connection.localPort = 18640;
  return SystemPrinterInstaller::queueName(connection);
}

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

class StationReload : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!NetworkNamespace::inside()) return;
    hostCups = new CupsFixture();
    hostCups->start();
    hostCups->addEverywhereQueue("Office");
    peerCups = new CupsFixture();
    peerCups->start();
    // A model in this process is the peer: its installer and store use this scheduler.
    peerCups->exportToProcess();
  }
  static void TearDownTestSuite() {
    delete hostCups;
    delete peerCups;
    hostCups = peerCups = nullptr;
  }
  void SetUp() override {
    KV_REQUIRE_NETWORK_NAMESPACE();
    store = std::make_shared<MemorySecretStore>();
    ConnectionVault::useStore(store);
    relay1 = std::make_unique<RelayProcess>(std::vector<std::string>{"--node", "print1"});
    relay2 = std::make_unique<RelayProcess>(std::vector<std::string>{"--node", "print2"});
  }
  void TearDown() override { ConnectionVault::useStore(nullptr); }

  std::unique_ptr<StationHome> home(CupsFixture& cups) {
    auto result =
        std::make_unique<StationHome>(cups.socketPath(), relay1->baseUrl(), relay2->baseUrl());
    auto configured =
        result->runWithSecretService({kestrovanePath(), "--configure-relays"}, tokensJson());
    EXPECT_EQ(configured.exitStatus, 0) << configured.output << configured.errors;
    return result;
  }
  // The host's share of its virtual printer; returns the invitation code.
  std::string share(StationHome& host) {
    auto codeFile = host.path() / "code";
    auto shared = host.runWithSecretService({stationToolPath(), "share", "--queue", "Office",
                                             "--name", "Büro", "--code-file", codeFile});
    EXPECT_EQ(shared.exitStatus, 0) << shared.output << shared.errors;
    return readFile(codeFile);
  }
  void fault(const std::string& body) {
    HttpTestClient("127.0.0.1", relay1->port())
        .send("POST", "/test-control/faults", {{"Content-Type", "application/json"}}, body);
  }
  void clearFaults() {
    HttpTestClient("127.0.0.1", relay1->port()).send("DELETE", "/test-control/faults");
  }

  std::string peerAccessLog() const { return readFile(peerCups->root() + "/log/access_log"); }
  std::size_t installRequests() const { return count(peerAccessLog(), "CUPS-Add-Modify-Printer"); }
  bool queueExists(const std::string& queue) const {
    return peerCups->runTool({"/usr/bin/lpstat", "-p", queue}).exitCode == 0;
  }

  static inline CupsFixture* hostCups = nullptr;
  static inline CupsFixture* peerCups = nullptr;
  std::shared_ptr<MemorySecretStore> store;
  std::unique_ptr<RelayProcess> relay1, relay2;
};

TEST_F(StationReload, TwoStationsInstallTheQueueOnceAndPrint) {
  auto host = home(*hostCups);
  auto code = share(*host);
  auto hostStation = host->startStationWithSecretService("host");

  // The relay refuses the capability to the peer for now.
  fault(R"({"method":"GET","path":"/capability","status":503,"count":100000})");
  auto peer = home(*peerCups);
  auto joined = peer->runWithSecretService({stationToolPath(), "join"}, code);
  ASSERT_EQ(joined.exitStatus, 0) << joined.output << joined.errors;
  std::smatch match;
  ASSERT_TRUE(
      std::regex_match(joined.output, match, std::regex("STATION_JOINED ([0-9a-f-]+) 18640\n")));
  std::string queue = queueOf(match[1]);
  auto peerStation = peer->startStationWithSecretService("peer");

  // The loopback printer answers, but without the host's capability it has no
  // attributes to give, and no queue is made.
  ASSERT_TRUE(waitUntil([] { return loopbackPrinterStatus(18640) == 0x0502; }, 30s))
      << readFile(peer->log("peer"));
  EXPECT_FALSE(queueExists(queue));
  EXPECT_EQ(installRequests(), 0u);

  clearFaults();
  ASSERT_TRUE(waitUntil([&] { return queueExists(queue); }, 60s)) << readFile(peer->log("peer"));
  // One installation's requests, none on later passes.
  ASSERT_TRUE(waitUntil([&] { return installRequests() > 0; }, 10s));
  auto installed = installRequests();
  waitUntil([] { return false; }, 6s);
  EXPECT_EQ(installRequests(), installed);

  auto pdf = peer->path() / "page.pdf";
  writePdf(pdf.string(), "Kestrovane reload", 1, 20000);
  auto printed = peerCups->runTool({"/usr/bin/lp", "-d", queue, pdf.string()});
  ASSERT_EQ(printed.exitCode, 0);
  EXPECT_TRUE(hostCups->waitForPrintedFiles("Office", 1, 90s)) << readFile(host->log("host"));
  EXPECT_TRUE(waitUntil(
      [&] {
        return peerCups->runTool({"/usr/bin/lpstat", "-W", "not-completed", "-o", queue})
            .output.empty();
      },
      60s));
  EXPECT_TRUE(hostStation.running());
  EXPECT_TRUE(peerStation.running());
}

// The host runs kestrovane; the peer is a model in this process, joined with
// its own join action.
class PeerModel : public StationReload {
 protected:
  void SetUp() override {
    StationReload::SetUp();
    if (IsSkipped()) return;
    host = home(*hostCups);
    code = share(*host);
    hostStation = std::make_unique<StationProcess>(host->startStationWithSecretService("host"));
  }
  void TearDown() override {
    harness.reset();
    hostStation.reset();
    StationReload::TearDown();
  }
  // The peer's model, started, before it joins.
  ApplicationModel& startPeer(std::function<void(ApplicationModel::Options&)> adjust = {}) {
    harness = std::make_unique<ModelHarness>(MainKind::ioContext);
    harness->useAsHome();
    harness->options.loopPause = 200ms;
    harness->options.relayEndpoints = relayEndpoints(relay1->baseUrl(), relay2->baseUrl());
    if (adjust) adjust(harness->options);
    auto& model = harness->make();
    harness->driver->await(model.start());
    EXPECT_TRUE(model.hasEngine());
    return model;
  }
  std::string join(ApplicationModel& model) {
    EXPECT_TRUE(harness->driver->await(model.join(code))) << model.error().value_or("");
    EXPECT_EQ(model.connections().size(), 1u);
    return model.connections().empty() ? "" : model.connections()[0].id;
  }
  std::size_t keysOf(ApplicationModel& model, const std::string& id) {
    std::size_t n = 0;
    for (const auto& key : model.installationAttempts())
      if (key.starts_with(id + ":")) ++n;
    return n;
  }
  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 60s) {
    return harness->driver->runUntil(done, timeout);
  }

  TempFolder tools{"kv-tools"};
  std::unique_ptr<StationHome> host;
  std::string code;
  std::unique_ptr<StationProcess> hostStation;
  std::unique_ptr<ModelHarness> harness;
};

TEST_F(PeerModel, AChangedHostDefaultMakesExactlyOneMoreInstallation) {
  auto& model = startPeer();
  auto id = join(model);
  ASSERT_TRUE(runUntil([&] { return model.installedQueues().count(id) > 0; }))
      << readFile(host->log("host"));
  EXPECT_EQ(model.installedQueues().at(id), queueOf(id));
  EXPECT_EQ(keysOf(model, id), 1u);
  EXPECT_TRUE(model.installationErrors().empty());

  hostCups->lpadmin({"-p", "Office", "-o", "sides-default=two-sided-long-edge"});
  ASSERT_TRUE(runUntil([&] { return keysOf(model, id) == 2; })) << readFile(host->log("host"));
  // The key is recorded before the installation runs: let it end first.
  harness->driver->runFor(3s);
  auto requests = installRequests();
  harness->driver->runFor(4s);
  EXPECT_EQ(keysOf(model, id), 2u);
  EXPECT_EQ(installRequests(), requests);
  EXPECT_TRUE(model.installationErrors().empty());
  EXPECT_TRUE(queueExists(queueOf(id)));
  hostCups->lpadmin({"-p", "Office", "-R", "sides-default"});
}

TEST_F(PeerModel, ATakenPortKeepsTheQueueBackUntilTheListenerStarts) {
  asio::io_context context;
  auto holder = std::make_unique<asio::ip::tcp::acceptor>(
      context, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 18640));
  auto& model = startPeer();
  auto id = join(model);
  ASSERT_TRUE(runUntil([&] { return model.installationErrors().count(id) > 0; }));
  EXPECT_TRUE(model.installationErrors().at(id).starts_with("Lokaler Druckeingang: "))
      << model.installationErrors().at(id);
  // Tried again on later reloads, and no queue meanwhile, even with the capability.
  ASSERT_TRUE(runUntil([&] { return model.capabilities().count(id) > 0; }));
  harness->driver->runFor(2s);
  EXPECT_TRUE(model.listeners().empty());
  EXPECT_TRUE(model.installedQueues().empty());
  EXPECT_FALSE(queueExists(queueOf(id)));

  holder.reset();
  ASSERT_TRUE(runUntil([&] { return model.installedQueues().count(id) > 0; }));
  EXPECT_EQ(model.listeners().size(), 1u);
  // The text stayed until the installation removed it.
  EXPECT_TRUE(model.installationErrors().empty());
  EXPECT_TRUE(queueExists(queueOf(id)));
}

TEST_F(PeerModel, AFailingInstallationIsNotRepeated) {
  auto tool = tools.path() / "lpadmin";
  auto calls = tools.path() / "calls";
  std::ofstream(tool) << "#!/bin/sh\necho x >> '" << calls.string() << "'\nexit 1\n";
  std::filesystem::permissions(tool, std::filesystem::perms(0755));
  auto& model = startPeer([&](auto& options) { options.installer.lpadmin = tool.string(); });
  auto id = join(model);
  ASSERT_TRUE(runUntil([&] { return model.installationErrors().count(id) > 0; }));
  EXPECT_EQ(model.installationErrors().at(id),
            "Linux konnte den Drucker nicht einrichten. Bitte prüfe, ob dieser Benutzer Drucker "
            "hinzufügen darf, und versuche es erneut.");
  auto tries = readFile(calls);
  harness->driver->runFor(3s);
  EXPECT_EQ(readFile(calls), tries);
  EXPECT_EQ(keysOf(model, id), 1u);
  EXPECT_TRUE(model.installedQueues().empty());

  // Asked for, it is tried once more.
  harness->driver->await(model.retryInstallation(model.connections()[0]));
  EXPECT_GT(readFile(calls).size(), tries.size());
  tries = readFile(calls);
  harness->driver->runFor(2s);
  EXPECT_EQ(readFile(calls), tries);
}

TEST_F(PeerModel, TenReloadsAtOnceStartOneListener) {
  auto& model = startPeer([](auto& options) { options.loopPause = std::chrono::hours(1); });
  int listenerChanges = 0;
  auto watch = model.listenersChanged.connect([&] { ++listenerChanges; });
  // The join's own reload starts the listener: start the ten before it.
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

TEST(StationReloadOutside, RunsInsideANetworkNamespace) {
  ScopedEnvironment environment;
  environment.set("KV_NETNS_LOOPBACK_IPV6", "1");  // ippeveprinter listens on ::1 too
  KV_RUN_TESTS_IN_NETWORK_NAMESPACE("StationReload.*:PeerModel.*");
}

}  // namespace
}  // namespace kv::test
