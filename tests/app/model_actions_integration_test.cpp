// User actions of the model that need no paired computer: the rename table,
// the print service not yet ready, hiding a local printer, withdrawing the
// shares of a removed local printer, the join's checks before the engine and
// its enrolment only at exactly the stored relay.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/ModelCupsTest.h"
#include "app/ModelTestSupport.h"
#include "base/Uuid.h"
#include "fixtures/RelayProcess.h"
#include "records/ConnectionVault.h"
#include "records/VaultTestSupport.h"

namespace kv::test {
namespace {

using Names = std::map<std::string, std::string>;

// Fixture for actions on a single local printer. The helpers build their records by hand, so a
// test can pass them to a model that was never started. The model matches them by id alone, not by
// identity.
class ModelActions : public ModelCupsTest {
 protected:
  // The id is what the settings store: it is the key in localPrinterNames and the entry in
  // hiddenPrinterIDs.
  static LocalPrinter office() {
    LocalPrinter printer;
    printer.id = "Office";
    printer.name = "Office";
    return printer;
  }
  // A started model whose relay "print1" is relay, with an enrolment token
  // stored for it.
  static ApplicationModel& startWithRelay(ModelHarness& harness, const RelayProcess& relay) {
    // The token is filed under the relay's name, not its URL, so relayEndpoints below has to put
    // the URL in the slot of that same name.
    ConnectionVault::write(
        ConnectionVault::EnrollmentTokens{{"print1", RelayProcess::testEnrollmentToken()}},
        ConnectionVault::relayEnrollmentAccount);
    harness.options.relayEndpoints = relayEndpoints(relay.baseUrl(), "");
    harness.useAsHome();
    // A short pause lets tests see several passes of the model's loop within a fraction of a
    // second.
    harness.options.loopPause = std::chrono::milliseconds(50);
    auto& model = harness.make();
    harness.driver->await(model.start());
    return model;
  }
  // Each call draws a new id, so two calls describe two different connections. Keep the result in
  // a variable when a test has to refer to it twice.
  static PrinterConnection remote() {
    PrinterConnection connection;
    connection.id = Uuid::random().lower();
    connection.role = StationRole::peer;
    connection.name = "Fern";
    connection.localPort = 18640;
    return connection;
  }
};

// The model is made but not started, so it has no engine. Renaming a local printer needs only the
// settings file and must work anyway.
TEST_P(ModelActions, RenameTableBeforeTheEngineExists) {
  ModelHarness harness(GetParam());
  auto& model = harness.make();
  int busySignals = 0;
  auto watch = model.busyChanged.connect([&] { ++busySignals; });
  const std::string invalid =
      "Bitte einen Namen mit 1 bis 120 Zeichen ohne Zeilenumbrüche eingeben.";
  struct Case {
    const char* name;
    std::string given;
    bool taken;
    std::string stored;
  };
  // Trimming comes before the checks: the line break at the end of the first row is cut off and
  // the name accepted, while the one inside "Büro\noben" stays and is refused. Three blanks shrink
  // to nothing and fail like the empty name. 120 and 121 sit on either side of the limit.
  const Case cases[] = {
      {"trimmed", "  Büro oben \n", true, "Büro oben"},
      {"120 characters", std::string(120, 'x'), true, std::string(120, 'x')},
      {"empty", "", false, ""},
      {"blanks", "   ", false, ""},
      {"121 characters", std::string(121, 'x'), false, ""},
      {"line break inside", "Büro\noben", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    model.setError(std::nullopt);
    // Without this the "empty" row would still find the 120 characters stored by the row before
    // it. The counter is reset last so that these setters cannot add to it.
    model.setLocalPrinterNames({});
    busySignals = 0;
    bool taken =
        harness.driver->await(model.renamePrinter(PrinterListTarget::local(office()), c.given));
    EXPECT_EQ(taken, c.taken);
    EXPECT_FALSE(model.busy());
    EXPECT_EQ(busySignals, 2);  // set, then cleared on every way out
    if (c.taken) {
      EXPECT_EQ(model.localPrinterNames(), (Names{{"Office", c.stored}}));
      EXPECT_EQ(model.error(), std::nullopt);
      // Read back from disk, since a name held only in the model would be lost at the next start.
      auto json = nlohmann::json::parse(readFile(harness.settingsFile));
      EXPECT_EQ(json["localPrinterNames"]["Office"], c.stored);
      EXPECT_EQ(model.localName(office()), c.stored);
    } else {
      EXPECT_TRUE(model.localPrinterNames().empty());
      EXPECT_EQ(model.error(), invalid);
    }
  }

  // A remote printer needs the engine.
  model.setError(std::nullopt);
  // "Neu" is a valid name, so the refusal comes from the absent engine and not from the name
  // check.
  EXPECT_FALSE(
      harness.driver->await(model.renamePrinter(PrinterListTarget::remote(remote()), "Neu")));
  EXPECT_EQ(model.error(), "Der Druckdienst ist noch nicht bereit.");
}

TEST_P(ModelActions, WithoutEngineActionsReportOrReturnQuietly) {
  ModelHarness harness(GetParam());
  auto& model = harness.make();
  // Unlike a rename, a removal is refused without the engine for the local printer too.
  for (auto target : {PrinterListTarget::local(office()), PrinterListTarget::remote(remote())}) {
    model.setError(std::nullopt);
    harness.driver->await(model.removePrinter(target));
    EXPECT_EQ(model.error(), "Der Druckdienst ist noch nicht bereit.");
    EXPECT_FALSE(model.busy());
  }
  // The refused removal must not have hidden the local printer on its way out.
  EXPECT_TRUE(model.hiddenPrinterIDs().empty());

  // Share, join, withdrawal, test and pause return silently.
  model.setError(std::nullopt);
  // Connected only now, so that the errors set and cleared above are not recorded.
  std::vector<ApplicationModel::Field> heard;
  auto watch = model.changed.connect([&](auto field) { heard.push_back(field); });
  harness.driver->await(model.share(office(), "Büro", false));
  EXPECT_FALSE(harness.driver->await(model.join("KV1.abc")));
  harness.driver->await(model.revoke(remote()));
  harness.driver->await(model.testConnection(remote()));
  harness.driver->await(model.setPrintingEnabled(remote(), false));
  harness.driver->await(model.retryInstallation(remote()));
  EXPECT_TRUE(heard.empty());
  EXPECT_EQ(model.error(), std::nullopt);
}

// With no share to withdraw, removal comes down to one entry in the hidden set, kept in the
// settings file.
TEST_P(ModelActions, RemovingALocalPrinterWithoutSharesOnlyHidesIt) {
  ModelHarness harness(GetParam());
  harness.useAsHome();
  harness.options.loopPause = std::chrono::milliseconds(50);
  auto& model = harness.make();
  harness.driver->await(model.start());
  ASSERT_TRUE(model.hasEngine());
  harness.driver->await(model.removePrinter(PrinterListTarget::local(office())));
  EXPECT_EQ(model.error(), std::nullopt);
  EXPECT_EQ(model.hiddenPrinterIDs(), (std::set<std::string>{"Office"}));
  EXPECT_TRUE(model.listedLocalPrinters().empty());
  // The printer leaves the listed printers but stays among the available ones: hiding does not
  // touch the CUPS queue.
  EXPECT_EQ(model.availableLocalPrinters().size(), 1u);
  auto json = nlohmann::json::parse(readFile(harness.settingsFile));
  // The set is stored as an array; this expression is the one-element array ["Office"], not a
  // string.
  EXPECT_EQ(json["hiddenPrinterIDs"], nlohmann::json({"Office"}));
  // Renaming it with the engine (no shares) stores the name.
  EXPECT_TRUE(
      harness.driver->await(model.renamePrinter(PrinterListTarget::local(office()), "Büro")));
  // Names and hidden ids are kept apart, so a hidden printer can still be renamed.
  EXPECT_EQ(model.localPrinterNames(), (Names{{"Office", "Büro"}}));
}

// The vault refusing the write that withdraws one given connection.
class RefusingStore : public MemorySecretStore {
 public:
  // While empty, no write is refused.
  std::string refused;  // a connection id

  // Each write to the stations account carries the whole connection list, so the refusal looks for
  // the given id with revoked set. Sharing and withdrawing other connections still pass, because
  // the refused entry is not yet revoked in those lists. On refusal the base class is not called
  // and the old data stays.
  int update(std::string_view service, std::string_view account, ByteView data) override {
    if (!refused.empty() && account == ConnectionVault::stationsAccount) {
      auto list = nlohmann::json::parse(std::string(data.begin(), data.end()));
      for (const auto& connection : list)
        if (connection["id"] == refused && connection.value("revoked", false)) return -61;
    }
    return MemorySecretStore::update(service, account, data);
  }
};

// Removing a shared local printer withdraws each active share in list order;
// the first failure ends the action with the printer still listed. Reloads
// meanwhile leave host connections alone: no loopback printer, no queue.
TEST_P(ModelActions, RemovingASharedLocalPrinterWithdrawsEveryShareOrStops) {
  RelayProcess relay;
  auto refusing = std::make_shared<RefusingStore>();
  // Has to come before startWithRelay, which already writes the enrolment token through the vault.
  ConnectionVault::useStore(refusing);
  ModelHarness harness(GetParam());
  auto& model = startWithRelay(harness, relay);
  ASSERT_TRUE(model.hasEngine());
  for (const char* name : {"Büro", "Empfang", "Lager"}) {
    harness.driver->await(model.share(office(), name, false));
    ASSERT_EQ(model.error(), std::nullopt);
  }
  ASSERT_EQ(model.connections().size(), 3u);
  // Ids in list order, the order in which removal withdraws them, so shares[1] is the second to
  // go.
  std::vector<std::string> shares;
  for (const auto& connection : model.connections()) shares.push_back(connection.id);
  // With a loop pause of 50 ms this leaves room for up to six passes.
  harness.driver->runFor(std::chrono::milliseconds(300));  // a few passes with reloads
  EXPECT_TRUE(model.listeners().empty());
  EXPECT_TRUE(model.installationAttempts().empty());
  EXPECT_TRUE(model.installationErrors().empty());
  EXPECT_TRUE(model.installedQueues().empty());

  // Reloads first, so the flags are not left over from before the action.
  auto revoked = [&] {
    harness.driver->await(model.reload());
    std::vector<bool> flags;
    for (const auto& connection : model.connections()) flags.push_back(connection.revoked);
    return flags;
  };
  // The first share is withdrawn, the second write returns -61 and the third is never tried: true,
  // false, false. The first one is not restored.
  refusing->refused = shares[1];
  harness.driver->await(model.removePrinter(PrinterListTarget::local(office())));
  EXPECT_EQ(model.error(), "Schlüsselbund konnte nicht aktualisiert werden (-61).");
  EXPECT_FALSE(model.busy());
  EXPECT_EQ(revoked(), (std::vector<bool>{true, false, false}));
  // Hiding comes after the last withdrawal, so a failure on the way leaves the printer listed and
  // the removal can be repeated.
  EXPECT_TRUE(model.hiddenPrinterIDs().empty());
  ASSERT_EQ(model.listedLocalPrinters().size(), 1u);

  refusing->refused.clear();
  model.setError(std::nullopt);
  // The second attempt starts with one share already withdrawn and has to finish the other two.
  harness.driver->await(model.removePrinter(PrinterListTarget::local(office())));
  EXPECT_EQ(model.error(), std::nullopt);
  EXPECT_EQ(revoked(), (std::vector<bool>{true, true, true}));
  EXPECT_EQ(model.hiddenPrinterIDs(), (std::set<std::string>{"Office"}));
  EXPECT_TRUE(model.listedLocalPrinters().empty());
}

// expires is an absolute time on the scale of Clock::systemNow(): minus 1 is a second ago, plus
// 3600 an hour ahead. The room is random and not registered at the relay, so tests with an
// unexpired code look at the enrolment, not at the result of the join.
PairingInvitation invitation(const std::string& relay, double expires) {
  PairingInvitation i;
  i.relay = relay;
  i.room = Uuid::random().lower();
  i.invitation = "claim-code";
  i.key = Bytes(32, 7);
  i.name = "Büro";
  i.expires = expires;
  return i;
}

TEST_P(ModelActions, JoinChecksTheCodeFirstAndEnrolsOnlyAtTheStoredRelay) {
  RelayProcess relay;
  ModelHarness harness(GetParam());
  auto& model = startWithRelay(harness, relay);
  ASSERT_TRUE(model.hasEngine());
  // Counts enrolment requests in the relay's log. Searching on from at + 1 steps past the match
  // just found; from at it would find the same one forever.
  auto enrolments = [&] {
    auto log = relay.logText();
    std::size_t n = 0;
    for (auto at = log.find("POST /v2/devices/enroll"); at != std::string::npos;
         at = log.find("POST /v2/devices/enroll", at + 1))
      ++n;
    return n;
  };

  // An expired code: its text, false, nothing sent.
  ASSERT_TRUE(waitUntil([&] { return relay.logText().find("GET /health") != std::string::npos; },
                        std::chrono::seconds(10)));
  // Taken after the health request has shown up; otherwise that request could arrive later and
  // spoil the comparison below.
  auto logBefore = relay.logText();
  auto expired = invitation(relay.baseUrl(), Clock::systemNow() - 1).code();
  EXPECT_FALSE(harness.driver->await(model.join(expired)));
  EXPECT_EQ(model.error(), "Verbindungscode ist ungültig oder abgelaufen.");
  EXPECT_FALSE(model.busy());
  // Gives a request sent by mistake time to reach the log.
  harness.driver->runFor(std::chrono::milliseconds(100));
  EXPECT_EQ(relay.logText(), logBefore);

  // A relay URL that is the same place but not the same text gets no token.
  model.setError(std::nullopt);
  // This code has not expired, so only the comparison of the URLs can hold the token back.
  auto elsewhere = invitation(relay.baseUrl() + "/", Clock::systemNow() + 3600).code();
  harness.driver->await(model.join(elsewhere));
  EXPECT_EQ(enrolments(), 0u);

  // Exactly the stored URL: the device enrols there before the claim.
  auto exact = invitation(relay.baseUrl(), Clock::systemNow() + 3600).code();
  // Blanks and line breaks around a pasted code are tolerated. The count must reach exactly 1,
  // which also rules out a late enrolment from the join before.
  harness.driver->await(model.join("\n  " + exact + "  \n"));
  EXPECT_TRUE(waitUntil([&] { return enrolments() == 1; }, std::chrono::seconds(10)));
}

// Runs each test above once per kind of main loop; the kind's name becomes the suffix of the test
// name.
INSTANTIATE_TEST_SUITE_P(Main, ModelActions,
                         ::testing::Values(MainKind::ioContext, MainKind::pumped),
                         [](const auto& info) { return mainKindName(info.param); });

}  // namespace
}  // namespace kv::test
