// The views' status predicates at their edges: freshness at 45 s, printing
// between -5 s and 15 s, blocking reasons, paused shares, the accepting flag,
// relays not yet checked and revoked connections.
#include <gtest/gtest.h>

#include "app/ModelTestAccess.h"
#include "app/ModelTestSupport.h"

namespace kv::test {
namespace {

// Puts a model that is made but never started into a chosen state through
// ApplicationModelTestAccess, then reads its status predicates back. The clock is manual and no
// test here moves it, so an age is a plain subtraction from this instant and the edges are hit
// exactly. The builders below describe an idle printer that reports no trouble, which lets a table
// case spoil one thing at a time. The access setters replace a whole map or list, so each call
// must name every entry that is still to count.
constexpr double now = 1'700'000'000.0;

// The id is moved into c before the name is built, so the name has to read c.id and not the
// emptied parameter. connection("a", ...) is thus called "Drucker a".
PrinterConnection connection(std::string id, StationRole role, bool revoked = false) {
  PrinterConnection c;
  c.id = std::move(id);
  c.role = role;
  c.name = "Drucker " + c.id;
  c.revoked = revoked;
  return c;
}

// A share is a host connection tied to a local printer by localQueue, which is matched with
// LocalPrinter's id. readOnly keeps its default until a test sets it.
PrinterConnection share(std::string id, std::string queue, bool revoked = false) {
  auto c = connection(std::move(id), StationRole::host, revoked);
  c.localQueue = std::move(queue);
  return c;
}

// States follow IPP: 3 idle, 4 processing, 5 stopped. An absent readOnly and an explicit false
// both count as not paused.
PrinterCapability capability(std::int64_t state = 3, std::string reasons = "none",
                             std::optional<bool> readOnly = std::nullopt) {
  PrinterCapability c;
  c.name = "Host";
  c.printerState = state;
  c.reasons = std::move(reasons);
  c.readOnly = readOnly;
  return c;
}

// accepting has three values: 1 yes, 0 no and -1 unknown. Only 0 keeps a printer from being ready.
LocalPrinter local(std::string id, std::int32_t state = 3, std::int32_t accepting = 1,
                   std::string reasons = "none") {
  LocalPrinter p;
  p.id = std::move(id);
  p.name = p.id;
  p.state = state;
  p.accepting = accepting;
  p.reasons = std::move(reasons);
  return p;
}

class Predicates : public ::testing::Test {
 protected:
  // The model is made here because model() dereferences harness.model without a check.
  Predicates() : clock(now), harness(MainKind::ioContext, clock.clock()) { harness.make(); }
  ApplicationModel& model() { return *harness.model; }
  ApplicationModelTestAccess access() { return ApplicationModelTestAccess(model()); }

  // Must stay declared before harness, which is constructed with this clock.
  ManualClock clock;
  ModelHarness harness;
};

TEST_F(Predicates, ServiceAvailableNeedsOneReachableRelay) {
  EXPECT_FALSE(model().serviceAvailable());
  EXPECT_FALSE(model().connectionReady());  // nothing checked, no connections
  // One entry per relay; nullopt is a relay not checked yet, which counts like an unreachable one.
  access().reachable({false, std::nullopt});
  EXPECT_FALSE(model().serviceAvailable());
  access().reachable({false, true});
  EXPECT_TRUE(model().serviceAvailable());
  access().relays({});
  EXPECT_FALSE(model().serviceAvailable());
}

TEST_F(Predicates, ConnectionReadyAndFreshness) {
  access().reachable({true, false});
  EXPECT_TRUE(model().connectionReady());  // no connections: relays and errors decide

  // Only revoked connections, never seen: ready.
  access().connections({connection("r", StationRole::peer, true)});
  EXPECT_TRUE(model().connectionReady());

  // "r" gets no last-seen time in any case below, so the ready cases also show that a revoked
  // connection is left out of the freshness test.
  access().connections(
      {connection("a", StationRole::peer), connection("r", StationRole::peer, true)});
  struct Case {
    const char* name;
    std::optional<double> age;
    bool ready;
  };
  // Fresh means an age strictly below 45 s: 45.0 fails and 44.9 passes. A time 30 s ahead still
  // counts as fresh here, unlike in remotePrinting, which stops at 5 s.
  const Case cases[] = {
      {"never seen", std::nullopt, false}, {"exactly 45 s", 45.0, false}, {"44.9 s", 44.9, true},
      {"in the future", -30.0, true},      {"just now", 0.0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, double> seen;
    // A case without an age leaves the map empty, which is how "never seen" is expressed.
    if (c.age) seen["a"] = now - *c.age;
    access().lastSeen(seen);
    EXPECT_EQ(model().connectionReady(), c.ready);
  }

  access().lastSeen({{"a", now}});
  ASSERT_TRUE(model().connectionReady());
  // Any error of any kind, also of another connection, spoils it.
  access().installationErrors({{"elsewhere", "alt"}});
  EXPECT_FALSE(model().connectionReady());
  access().installationErrors({});
  access().connectionErrors({{"r", "alt"}});
  EXPECT_FALSE(model().connectionReady());
  access().connectionErrors({});
  model().setError("Fehler");
  EXPECT_FALSE(model().connectionReady());
  model().setError(std::nullopt);
  EXPECT_TRUE(model().connectionReady());
  // With errors cleared and "a" just seen, only the relays are left to explain the refusal.
  access().reachable({false, false});
  EXPECT_FALSE(model().connectionReady());
}

TEST_F(Predicates, Direction) {
  access().connections(
      {connection("h", StationRole::host, true), connection("p", StationRole::peer)});
  // The room is looked up among the connection ids, and the role found there decides: host gives
  // incoming, peer gives outgoing.
  StoredPrintJob job;
  job.room = "h";
  EXPECT_EQ(model().direction(job), JobDirection::incoming);  // revoked host still counts
  job.room = "p";
  EXPECT_EQ(model().direction(job), JobDirection::outgoing);
  job.room = "none";
  EXPECT_EQ(model().direction(job), JobDirection::unknown);
  // The room is still "none", so a lookup would give unknown; incoming can only come from the job
  // itself.
  job.direction = JobDirection::incoming;
  EXPECT_EQ(model().direction(job), JobDirection::incoming);  // its own direction first
}

TEST_F(Predicates, RemotePrinting) {
  auto peer = connection("p", StationRole::peer);
  access().connections({peer});
  struct Case {
    const char* name;
    std::int64_t state;
    std::string reasons;
    std::optional<double> age;
    bool printing;
  };
  // Both ends of the window are included: ages 15 and -5 print, 16 and -6 do not. A blocking
  // reason is recognised whatever its case and with a severity suffix such as -error.
  const Case cases[] = {
      {"processing now", 4, "none", 0.0, true},
      {"published 15 s ago", 4, "none", 15.0, true},
      {"published 16 s ago", 4, "none", 16.0, false},
      {"5 s in the future", 4, "none", -5.0, true},
      {"6 s in the future", 4, "none", -6.0, false},
      {"never seen", 4, "none", std::nullopt, false},
      {"idle", 3, "none", 0.0, false},
      {"MEDIA-JAM", 4, "MEDIA-JAM-error", 0.0, false},
      {"toner low is no block", 4, "toner-low-report", 0.0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    access().capabilities({{"p", capability(c.state, c.reasons)}});
    std::map<std::string, double> seen;
    // A negative age puts the time ahead of the clock: -5 becomes now + 5.
    if (c.age) seen["p"] = now - *c.age;
    access().lastSeen(seen);
    EXPECT_EQ(model().remotePrinting(peer), c.printing);
  }
  access().lastSeen({{"p", now}});
  access().capabilities({{"p", capability(4)}});
  access().connectionErrors({{"p", "Fehler"}});
  EXPECT_FALSE(model().remotePrinting(peer));
  // The error goes first, so that the missing capability alone explains the next refusal.
  access().connectionErrors({});
  access().capabilities({});
  EXPECT_FALSE(model().remotePrinting(peer));
}

TEST_F(Predicates, LocalPrintingNeedsAFreshStatusRefresh) {
  // The store has never refreshed: no observation time.
  EXPECT_FALSE(model().localPrinting(local("q", 4)));
}

TEST_F(Predicates, PrinterReady) {
  auto peer = connection("p", StationRole::peer);
  access().connections({peer});
  access().lastSeen({{"p", now - 10}});
  access().capabilities({{"p", capability()}});
  access().installedQueues({{"p", "Kestrovane_p"}});
  // No relay has been marked reachable in this test, so printerReady does not depend on
  // serviceAvailable.
  EXPECT_TRUE(model().printerReady(peer));

  struct Case {
    const char* name;
    // Takes the access object by value; it still changes the fixture's model, not a copy of it.
    std::function<void(ApplicationModelTestAccess)> spoil;
  };
  const Case cases[] = {
      {"installation error",
       [](auto a) {
         a.installationErrors({{"p", "x"}});
       }},
      {"engine error",
       [](auto a) {
         a.connectionErrors({{"p", "x"}});
       }},
      {"seen 45 s ago",
       [](auto a) {
         a.lastSeen({{"p", now - 45}});
       }},
      {"no capability", [](auto a) { a.capabilities({}); }},
      {"paused share",
       [](auto a) {
         a.capabilities({{"p", capability(3, "none", true)}});
       }},
      {"stopped",
       [](auto a) {
         a.capabilities({{"p", capability(5)}});
       }},
      {"explained reason",
       [](auto a) {
         a.capabilities({{"p", capability(3, "media-empty")}});
       }},
      {"no queue", [](auto a) { a.installedQueues({}); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.spoil(access());
    EXPECT_FALSE(model().printerReady(peer));
    // All five inputs are restored whichever one was spoiled, and the assertion after them stops
    // the test if a leftover would make the next case fail for the wrong reason.
    access().installationErrors({});
    access().connectionErrors({});
    access().lastSeen({{"p", now - 10}});
    access().capabilities({{"p", capability()}});
    access().installedQueues({{"p", "Kestrovane_p"}});
    ASSERT_TRUE(model().printerReady(peer));
  }
  // readOnly false counts as not paused.
  access().capabilities({{"p", capability(3, "none", false)}});
  EXPECT_TRUE(model().printerReady(peer));
}

TEST_F(Predicates, LocalPrinterReady) {
  auto printer = local("Buero");
  access().lastSeen({{"s1", now - 1}, {"s2", now - 1}});
  EXPECT_FALSE(model().localPrinterReady(printer));  // no share

  auto paused = share("s1", "Buero");
  paused.readOnly = true;
  // Neither share can count: s1 is paused and "old" is revoked.
  access().connections({paused, share("old", "Buero", true)});
  EXPECT_FALSE(model().localPrinterReady(printer));  // only a paused share

  auto open = share("s2", "Buero");
  open.readOnly = false;
  // One open share is enough, even beside a paused one for the same queue.
  access().connections({paused, open});
  EXPECT_TRUE(model().localPrinterReady(printer));

  struct Case {
    const char* name;
    LocalPrinter printer;
    bool ready;
  };
  const Case cases[] = {
      {"accepting unknown", local("Buero", 3, -1), true},
      {"not accepting", local("Buero", 3, 0), false},
      {"stopped", local("Buero", 5, 1), false},
      {"processing", local("Buero", 4, 1), true},
      {"door open", local("Buero", 3, 1, "door-open-report"), false},
      {"other queue", local("Other"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(model().localPrinterReady(c.printer), c.ready);
  }

  access().connectionErrors({{"s2", "x"}});
  EXPECT_FALSE(model().localPrinterReady(printer));
  access().connectionErrors({});
  // This also drops the time of s1, but s1 is paused anyway; what decides is s2 at exactly 45 s,
  // no longer fresh.
  access().lastSeen({{"s2", now - 45}});
  EXPECT_FALSE(model().localPrinterReady(printer));
}

TEST_F(Predicates, NameOfAConnection) {
  access().connections({connection("a", StationRole::peer)});
  EXPECT_EQ(model().name("a"), "Drucker a");
  // An unknown id gets a general name instead of an error.
  EXPECT_EQ(model().name("b"), "Entfernter Drucker");
}

}  // namespace
}  // namespace kv::test
