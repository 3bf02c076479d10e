// The relay's bounds without a server: nonce memory per key, the connection
// table, the record reader and the rate limit per address.
#include <gtest/gtest.h>

#include "relay/AddressRateLimit.h"
#include "relay/ConnectionTable.h"
#include "relay/NonceMemory.h"
#include "relay/RecordBody.h"

namespace kv::relay {
namespace {

using Outcome = NonceMemory::Outcome;

TEST(NonceMemory, ARequestAheadOfTheClockLivesNoLongerButCannotBeReplayed) {
  NonceMemory nonces(300, 100, 1000);
  const std::int64_t now = 1700000000;
  // Dated as far ahead as the window allows, and one on time.
  EXPECT_EQ(nonces.remember("k", "ahead", now + 300, now), Outcome::fresh);
  EXPECT_EQ(nonces.remember("k", "onTime", now, now), Outcome::fresh);
  EXPECT_EQ(nonces.remember("k", "ahead", now + 300, now + 299), Outcome::reused);
  // Both are forgotten once a request sent on time would have left the window…
  nonces.sweep(now + 301);
  EXPECT_EQ(nonces.size(), 0u);
  // … yet the one dated ahead is still inside its window: its key refuses that
  // time (and any before it) from now on.
  EXPECT_EQ(nonces.remember("k", "ahead", now + 300, now + 301), Outcome::reused);
  EXPECT_EQ(nonces.remember("k", "other", now + 290, now + 301), Outcome::reused);
  EXPECT_EQ(nonces.remember("k", "later", now + 301, now + 301), Outcome::fresh);
  // Another key is not affected.
  EXPECT_EQ(nonces.remember("j", "other", now + 290, now + 301), Outcome::fresh);
}

TEST(NonceMemory, OneKeyFillsOnlyItsOwnShare) {
  NonceMemory nonces(300, 4, 6);
  const std::int64_t now = 1700000000;
  for (const char* nonce : {"a", "b", "c", "d"})
    EXPECT_EQ(nonces.remember("heavy", nonce, now, now), Outcome::fresh);
  EXPECT_EQ(nonces.remember("heavy", "e", now, now), Outcome::full);  // its own limit
  EXPECT_EQ(nonces.remember("light", "a", now, now), Outcome::fresh);
  EXPECT_EQ(nonces.remember("other", "a", now, now), Outcome::fresh);
  // The total is reached: a key below its fair share (6 / 3 keys) is still
  // let in, one at it waits.
  EXPECT_EQ(nonces.remember("light", "b", now, now), Outcome::fresh);
  EXPECT_EQ(nonces.remember("light", "c", now, now), Outcome::full);
  // Replays stay replays when full.
  EXPECT_EQ(nonces.remember("heavy", "a", now, now), Outcome::reused);
  nonces.sweep(now + 301);
  EXPECT_EQ(nonces.size(), 0u);
  EXPECT_EQ(nonces.remember("heavy", "e", now + 301, now + 301), Outcome::fresh);
}

TEST(ConnectionTable, LimitsPerAddressAndMakesWayForNewAddresses) {
  ConnectionTable table(16, 8);
  std::vector<std::shared_ptr<ConnectionTable::Entry>> held;
  for (int i = 0; i < 8; ++i) held.push_back(table.admit("a").entry);
  EXPECT_FALSE(table.admit("a").entry);  // per address
  for (int i = 0; i < 6; ++i) held.push_back(table.admit("b").entry);
  ASSERT_EQ(table.size(), 14u);
  // Near the limit, a new address gets in and the oldest idle connection of
  // the fullest address is chosen to make way.
  auto newcomer = table.admit("c");
  ASSERT_TRUE(newcomer.entry);
  ASSERT_TRUE(newcomer.victim);
  EXPECT_EQ(newcomer.victim, held[0]);
  table.release(*newcomer.victim);
  // Busy connections are not chosen; addresses holding many do not push each
  // other out.
  for (int i = 1; i < 8; ++i) table.setIdle(*held[i], false);
  for (int i = 0; i < 2; ++i) {
    auto fromB = table.admit("b");
    EXPECT_FALSE(fromB.victim);
    ASSERT_TRUE(fromB.entry);  // 15 and 16 of 16
    held.push_back(fromB.entry);
  }
  auto full = table.admit("b");
  EXPECT_FALSE(full.entry);
  EXPECT_FALSE(full.victim);
  auto fromD = table.admit("d");
  ASSERT_TRUE(fromD.entry);
  ASSERT_TRUE(fromD.victim);
  EXPECT_EQ(fromD.victim->address, "b");
  table.release(*fromD.victim);
  table.release(*fromD.entry);
  EXPECT_EQ(table.size(), 15u);
  // With nothing idle, a new address waits like everybody else.
  for (const auto& entry : held) table.setIdle(*entry, false);
  ASSERT_TRUE(table.admit("e").entry);
  EXPECT_FALSE(table.admit("f").entry);
}

TEST(RecordBody, KeepsTheTopLevelOnly) {
  auto body = readRecordBody(R"( {"ciphertext":"x","revision":7,"n":null,"t":true,
                                  "nested":{"deep":[1,2,{"a":"b"}]},"list":[1,2],"ciphertext":"y"})");
  ASSERT_TRUE(body);
  EXPECT_EQ((*body)["ciphertext"], "y");  // the last of a repeated member, as a parser keeps it
  EXPECT_EQ((*body)["revision"], 7);
  EXPECT_TRUE((*body)["n"].is_null());
  EXPECT_EQ((*body)["nested"], nlohmann::json::object());
  EXPECT_EQ((*body)["list"], nlohmann::json::array());
  for (const char* bad :
       {"", "[1,2]", "\"x\"", "{\"a\":1} x", "{\"a\":", "{\"a\":\"\xff\"}", "null"})
    EXPECT_FALSE(readRecordBody(bad)) << bad;
}

TEST(AddressRateLimit, StopsAnAddressAfterItsFailuresForAMinute) {
  AddressRateLimit limit(3, 60, 2);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(limit.allowed("a", 100));
    limit.fail("a", 100 + i);
  }
  EXPECT_FALSE(limit.allowed("a", 110));
  EXPECT_TRUE(limit.allowed("b", 110));
  EXPECT_TRUE(limit.allowed("a", 160));
  // Bounded: a third address pushes out the oldest count.
  limit.fail("a", 170);
  limit.fail("b", 171);
  limit.fail("c", 172);
  limit.fail("c", 172);
  limit.fail("c", 172);
  EXPECT_FALSE(limit.allowed("c", 173));
  EXPECT_TRUE(limit.allowed("a", 173));
}

}  // namespace
}  // namespace kv::relay
