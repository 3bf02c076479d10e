// The periodic loops on a manual wall clock: the full printer refresh after
// more than 30 s, relay checks after more than 10 s (none reachable) or 60 s
// (one reachable) and never while one runs, a clock set back, and the loops
// ending with the model.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "app/ModelCupsTest.h"
#include "app/ModelTestSupport.h"
#include "records/ConnectionVault.h"
#include "records/VaultTestSupport.h"
#include "transport/RelayStub.h"

namespace kv::test {
namespace {

constexpr double start = 1'800'000'000.0;

class ModelLoops : public ModelCupsTest {
 protected:
  // A started model with short pauses between passes; every pass reloads (the
  // engine exists), which the pass counter hears.
  void startModel(ModelHarness& harness) {
    harness.useAsHome();
    harness.options.loopPause = std::chrono::milliseconds(10);
    auto& model = harness.make();
    passWatch = model.connectionsChanged.connect([this] { ++passCount; });
    refreshWatch = model.printers().observe([this](PrinterStore::Property property) {
      if (property == PrinterStore::Property::isLoading && model_->printers().isLoading())
        ++refreshes;
    });
    model_ = &model;
    harness.driver->await(model.start());
    ASSERT_TRUE(model.hasEngine());
  }
  // Runs until the main loop has made n more passes.
  void passes(ModelHarness& harness, int n) {
    int until = passCount + n;
    ASSERT_TRUE(harness.driver->runUntil([&] { return passCount >= until; }));
  }

  ApplicationModel* model_ = nullptr;
  Subscription passWatch;
  std::size_t refreshWatch = 0;
  int passCount = 0;
  int refreshes = 0;
};

TEST_P(ModelLoops, FullRefreshAfterMoreThanThirtySecondsAndTheClockSetBack) {
  ManualClock clock(start);
  ModelHarness harness(GetParam(), clock.clock());
  startModel(harness);
  auto& model = *harness.model;
  EXPECT_EQ(model.printers().refreshedAt(), start);
  EXPECT_EQ(model.lastRelayCheck(), start);
  EXPECT_EQ(refreshes, 1);

  clock.set(start + 30);
  passes(harness, 5);
  EXPECT_EQ(refreshes, 1);
  // No relay reachable: a check is due after more than 10 s.
  EXPECT_EQ(model.lastRelayCheck(), start + 30);
  clock.set(start + 30.001);
  ASSERT_TRUE(harness.driver->runUntil([&] { return refreshes == 2; }));
  ASSERT_TRUE(
      harness.driver->runUntil([&] { return model.printers().refreshedAt() == start + 30.001; }));
  EXPECT_EQ(model.lastRelayCheck(), start + 30);

  // A clock set back makes the ages negative: nothing is due.
  clock.set(start);
  passes(harness, 5);
  EXPECT_EQ(refreshes, 2);
  EXPECT_EQ(model.lastRelayCheck(), start + 30);
  // The ages count from the last check's start, compared strictly.
  clock.set(start + 40);
  passes(harness, 5);
  EXPECT_EQ(model.lastRelayCheck(), start + 30);
  clock.set(start + 40.001);
  ASSERT_TRUE(harness.driver->runUntil([&] { return model.lastRelayCheck() == start + 40.001; }));
  EXPECT_EQ(refreshes, 2);

  // Released, the model ends both loops at their next pass.
  std::weak_ptr<ApplicationModel> weak = harness.model;
  model.printers().unobserve(refreshWatch);
  passWatch.reset();
  harness.model.reset();
  EXPECT_TRUE(harness.driver->runUntil([&] { return weak.expired(); }, std::chrono::seconds(5)));
}

TEST_P(ModelLoops, RelayChecksByReachabilityAndNeverWhileOneRuns) {
  enum Mode { unexpected, healthy, silent };
  std::atomic<int> mode = unexpected;
  ManualClock clock(start);
  ModelHarness harness(GetParam(), clock.clock());
  RelayStub relay([&](const StubRequest&) -> std::string {
    switch (mode.load()) {
      case unexpected:
        return RelayStub::reply(200, R"({"ok":false,"protocolVersion":2,"node":"print1"})");
      case healthy:
        return RelayStub::reply(200, R"({"ok":true,"protocolVersion":2,"node":"print1"})");
      default:
        return "";  // never answers
    }
  });
  harness.options.relayEndpoints = relayEndpoints(relay.baseUrl(), "");
  startModel(harness);
  auto& model = *harness.model;
  ASSERT_EQ(model.lastRelayCheck(), start);
  ASSERT_EQ(model.relays()[0].detail, "Unerwarteter Dienst");

  // None reachable: due after more than 10 s.
  clock.set(start + 10);
  passes(harness, 5);
  EXPECT_EQ(relay.requests().size(), 1u);
  mode = healthy;
  clock.set(start + 10.001);
  ASSERT_TRUE(harness.driver->runUntil([&] { return model.serviceAvailable(); }));
  EXPECT_EQ(model.lastRelayCheck(), start + 10.001);

  // One reachable: due after more than 60 s.
  clock.set(start + 10.001 + 60);
  passes(harness, 5);
  EXPECT_EQ(relay.requests().size(), 2u);
  mode = silent;
  clock.set(start + 10.001 + 60.002);
  ASSERT_TRUE(harness.driver->runUntil([&] { return model.relays()[0].checking; }));
  EXPECT_EQ(model.lastRelayCheck(), start + 10.001 + 60.002);

  // Never while a check runs, however old the last one.
  clock.set(start + 1000);
  passes(harness, 5);
  EXPECT_TRUE(model.relays()[0].checking);
  EXPECT_EQ(model.lastRelayCheck(), start + 10.001 + 60.002);
  EXPECT_EQ(relay.requests().size(), 3u);
  model.printers().unobserve(refreshWatch);
}

// A pass that throws (an observer here; an engine fault alike) is shown as the
// model's error, and both loops go on after their pause.
TEST_P(ModelLoops, APassThatThrowsIsShownAndTheLoopsGoOn) {
  ModelHarness harness(GetParam());
  startModel(harness);
  auto& model = *harness.model;
  int mainFailures = 1;
  auto failing = model.connectionsChanged.connect([&] {
    if (mainFailures > 0 && mainFailures--) throw std::runtime_error("Beobachter fehlgeschlagen.");
  });
  ASSERT_TRUE(harness.driver->runUntil([&] { return mainFailures == 0; }));
  passes(harness, 3);
  EXPECT_EQ(model.error(), "Beobachter fehlgeschlagen.");

  int statusFailures = 1;
  int statusPasses = 0;
  auto statusWatch = model.printers().observe([&](PrinterStore::Property property) {
    if (property != PrinterStore::Property::statusRefreshedAt) return;
    if (statusFailures > 0 && statusFailures--) throw std::runtime_error("Status fehlgeschlagen.");
    ++statusPasses;
  });
  ASSERT_TRUE(harness.driver->runUntil([&] { return statusPasses >= 3; }));
  EXPECT_EQ(model.error(), "Status fehlgeschlagen.");
  passes(harness, 3);
  model.printers().unobserve(statusWatch);
  model.printers().unobserve(refreshWatch);
}

INSTANTIATE_TEST_SUITE_P(Main, ModelLoops, ::testing::Values(MainKind::ioContext, MainKind::pumped),
                         [](const auto& info) { return mainKindName(info.param); });

}  // namespace
}  // namespace kv::test
