/*
 * Checks that the system clock gives Unix seconds and that a ManualClock drives the clocks taken
 * from it.
 */
#include "base/Clock.h"

#include <gtest/gtest.h>

#include <ctime>

TEST(Clock, SystemClockIsSecondsSince1970) {
  kv::Clock clock;
  double now = clock.now();
  EXPECT_NEAR(now, static_cast<double>(std::time(nullptr)), 2.0);
}

TEST(Clock, ManualClockIsSharedByItsCopies) {
  kv::ManualClock manual(100.0);
  kv::Clock clock = manual.clock();
  EXPECT_EQ(clock.now(), 100.0);
  manual.advance(15.5);
  EXPECT_EQ(clock.now(), 115.5);
  kv::ManualClock copy = manual;
  // Setting the copy also moves the earlier clock, even backwards.
  copy.set(-5.0);
  EXPECT_EQ(clock.now(), -5.0);
}
