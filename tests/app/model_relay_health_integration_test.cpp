// Relay health against real kestrovane-relay processes and a scripted loopback
// server for replies no relay gives.
#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "app/ModelTestSupport.h"
#include "fixtures/FixtureProcess.h"
#include "fixtures/RelayProcess.h"
#include "transport/RelayStub.h"

namespace kv::test {
namespace {

// Runs checkRelays against relay processes, and against a stub where the reply has to be wrong,
// and compares each relay's reachable, detail and checking with what came back. The two addresses
// given to relayEndpoints become relays()[0] and relays()[1], which expect the nodes print1 and
// print2. A relay's own log is the witness for how many requests were really sent. Since that log
// lags behind the reply, tests wait with logShows before they compare an exact count.
class RelayHealthCheck : public ::testing::TestWithParam<MainKind> {};

std::size_t healthRequests(const RelayProcess& relay) {
  std::size_t count = 0;
  auto log = relay.logText();
  // Resuming one character after each hit finds the next request; an empty log gives 0.
  for (std::size_t at = log.find("GET /health"); at != std::string::npos;
       at = log.find("GET /health", at + 1))
    ++count;
  return count;
}

// The relay writes its log line after its reply: wait for it.
bool logShows(const RelayProcess& relay, std::size_t count) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Waits for at least count lines, so a surplus request passes here; tests that must exclude one
  // compare healthRequests afterwards.
  while (healthRequests(relay) < count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The process's state letter from /proc ('T' when stopped).
char processState(pid_t pid) {
  auto stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  // The command name stands in parentheses and may itself contain some, so the last one is sought.
  // In "42 (a) b) T" it is at index 8 and the state at 10.
  auto close = stat.rfind(')');
  // '?' stands for text with no parenthesis or one that ends before the state.
  return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

// A port on which nothing listens.
std::uint16_t closedPort() {
  asio::io_context context;
  // Port 0 lets the system pick a free port. The acceptor closes on return, so a later connection
  // to that port is refused.
  asio::ip::tcp::acceptor acceptor(context, {asio::ip::address_v4::loopback(), 0});
  return acceptor.local_endpoint().port();
}

TEST_P(RelayHealthCheck, OutcomesOfRealRelays) {
  RelayProcess print1({"--node", "print1"});
  // Healthy, but it calls itself print1 where the second relay must be print2.
  RelayProcess impostor({"--node", "print1"});
  ModelHarness harness(GetParam(), Clock(), relayEndpoints(print1.baseUrl(), impostor.baseUrl()));
  auto& model = harness.make();
  int signals = 0;
  auto watch = model.relaysChanged.connect([&] { ++signals; });

  harness.driver->await(model.checkRelays());
  ASSERT_EQ(model.relays().size(), 2u);
  EXPECT_EQ(model.relays()[0].reachable, true);
  EXPECT_EQ(model.relays()[0].detail, "Über HTTPS erreichbar");
  EXPECT_FALSE(model.relays()[0].checking);
  EXPECT_EQ(model.relays()[1].reachable, false);
  EXPECT_EQ(model.relays()[1].detail, "Unerwarteter Dienst");
  EXPECT_EQ(model.relays()[1].name, "");
  EXPECT_TRUE(model.serviceAvailable());
  // The marks, then one change per relay as its outcome came.
  EXPECT_EQ(signals, 3);
  EXPECT_TRUE(logShows(print1, 1));
  EXPECT_TRUE(logShows(impostor, 1));
  // Exact only because of the wait above; a line not yet written would be missing from the count.
  EXPECT_EQ(healthRequests(print1), 1u);
}

TEST_P(RelayHealthCheck, ASlowRelayKeepsItsMarkWhileTheOtherShowsItsResult) {
  RelayProcess print1({"--node", "print1"});
  RelayProcess print2({"--node", "print2"});
  ManualClock clock;
  ModelHarness harness(GetParam(), clock.clock(),
                       relayEndpoints(print1.baseUrl(), print2.baseUrl()));
  auto& model = harness.make();

  // A stopped process keeps its listening socket, so the system still accepts the connection and
  // the request hangs instead of being refused.
  ASSERT_EQ(::kill(print2.pid(), SIGSTOP), 0);
  // Whatever happens below, the relay runs again before it is stopped.
  struct Resume {
    pid_t pid;
    // Declared after print2 and so destroyed before it. A second SIGCONT to a running process
    // changes nothing.
    ~Resume() { ::kill(pid, SIGCONT); }
  } resume{print2.pid()};
  // kill returns before the stop has necessarily taken effect, and a relay still running could
  // answer the check.
  ASSERT_TRUE(waitUntil(
      [&] { return processState(print2.pid()) == 't' || processState(print2.pid()) == 'T'; },
      std::chrono::seconds(10)));
  auto first = harness.driver->start(model.checkRelays());
  // start only queues the check; nothing runs until the driver does, so the time is still unset.
  EXPECT_EQ(model.lastRelayCheck(), -std::numeric_limits<double>::infinity());
  ASSERT_TRUE(harness.driver->runUntil([&] { return model.relays()[0].reachable.has_value(); }));
  double began = model.lastRelayCheck();
  EXPECT_EQ(began, clock.now());
  EXPECT_EQ(model.relays()[0].detail, "Über HTTPS erreichbar");
  EXPECT_FALSE(model.relays()[0].checking);
  EXPECT_TRUE(model.relays()[1].checking);
  EXPECT_EQ(model.relays()[1].reachable, std::nullopt);
  EXPECT_EQ(model.relays()[1].detail, "Noch nicht geprüft");

  // A second check meanwhile sends nothing and keeps the time of the first.
  EXPECT_TRUE(logShows(print1, 1));
  // 100 s is past both intervals after which the main loop would check again, so only the running
  // check can hold this one back. Had it begun, lastRelayCheck would be began + 100.
  clock.advance(100);
  harness.driver->await(model.checkRelays());
  EXPECT_EQ(model.lastRelayCheck(), began);
  // Gives a wrongly sent request time to reach the log before the count.
  harness.driver->runFor(std::chrono::milliseconds(200));
  EXPECT_EQ(healthRequests(print1), 1u);
  EXPECT_FALSE(first->finished);

  // Once resumed, print2 answers the request that was waiting, which is why its log ends with
  // exactly one.
  ASSERT_EQ(::kill(print2.pid(), SIGCONT), 0);
  ASSERT_TRUE(harness.driver->runUntil([&] { return first->finished; }));
  EXPECT_EQ(model.relays()[1].reachable, true);
  EXPECT_FALSE(model.relays()[1].checking);
  EXPECT_TRUE(logShows(print2, 1));
  EXPECT_EQ(healthRequests(print2), 1u);
}

TEST_P(RelayHealthCheck, FailuresBecomeTheRelaysText) {
  RelayStub stub([](const StubRequest& request) {
    if (request.target != "/health") return RelayStub::reply(404, "{}");
    return RelayStub::reply(200, R"({"ok":true,"protocolVersion":2})");
  });
  // Two failures without any reply: a refused connection and an empty address. Each relay keeps
  // its own text.
  ModelHarness harness(GetParam(), Clock(),
                       relayEndpoints("http://127.0.0.1:" + std::to_string(closedPort()), ""));
  auto& model = harness.make();
  harness.driver->await(model.checkRelays());
  EXPECT_EQ(model.relays()[0].reachable, false);
  EXPECT_EQ(model.relays()[0].detail, "Verbindung zum Server nicht möglich. (-1004)");
  EXPECT_EQ(model.relays()[1].reachable, false);
  EXPECT_EQ(model.relays()[1].detail,
            "Für den Vermittler „print2“ ist keine gültige HTTPS-Adresse eingerichtet. Die Adresse "
            "gehört in die Einstellung „relay-url-print2“ (oder die Umgebungsvariable "
            "KESTROVANE_RELAY_URL_PRINT2).");
  EXPECT_FALSE(model.serviceAvailable());
  // The model's error is never touched by a check.
  EXPECT_EQ(model.error(), std::nullopt);
}

TEST_P(RelayHealthCheck, RepliesNoRelayGives) {
  struct Case {
    const char* name;
    // Sent as it stands, status line included, which is how the last case can answer with
    // something that is not HTTP.
    std::string reply;
    std::string detail;
  };
  // A wrong value makes the service unexpected, while a missing node already fails in decoding and
  // shows that error instead. Unknown keys are ignored, and a refusal shows the server's text with
  // its status.
  const Case cases[] = {
      {"ok false", RelayStub::reply(200, R"({"ok":false,"protocolVersion":2,"node":"print1"})"),
       "Unerwarteter Dienst"},
      {"protocol 3", RelayStub::reply(200, R"({"ok":true,"protocolVersion":3,"node":"print1"})"),
       "Unerwarteter Dienst"},
      {"other node", RelayStub::reply(200, R"({"ok":true,"protocolVersion":2,"node":"print2"})"),
       "Unerwarteter Dienst"},
      {"no node", RelayStub::reply(200, R"({"ok":true,"protocolVersion":2})"),
       "JSON member node: missing"},
      {"accepted with more keys",
       RelayStub::reply(200, R"({"ok":true,"protocolVersion":2,"node":"print1","x":1})"),
       "Über HTTPS erreichbar"},
      {"refused", RelayStub::reply(503, R"({"error":"Wartung"})"), "Kestrovane: Wartung (503)"},
      {"not HTTP", "SSH-2.0-OpenSSH\r\n", "Ungültige Antwort."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RelayStub stub([&](const StubRequest&) { return c.reply; });
    // The second address stays empty, so the one request counted below belongs to the first relay.
    ModelHarness harness(GetParam(), Clock(), relayEndpoints(stub.baseUrl(), ""));
    auto& model = harness.make();
    harness.driver->await(model.checkRelays());
    // reachable is optional: had it never been set, it would not equal false either, so this also
    // proves that an outcome was recorded.
    EXPECT_EQ(model.relays()[0].reachable, c.detail == "Über HTTPS erreichbar");
    EXPECT_EQ(model.relays()[0].detail, c.detail);
    auto requests = stub.requests();
    // Guards the indexing below and shows that neither a 503 nor an unreadable reply is tried
    // again within the check.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/health");
    // Unsigned, with an empty bearer token.
    EXPECT_EQ(requests[0].headers.count("x-kv-signature"), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Main, RelayHealthCheck,
                         ::testing::Values(MainKind::ioContext, MainKind::pumped),
                         [](const auto& info) { return mainKindName(info.param); });

}  // namespace
}  // namespace kv::test
