/*
 * Checks the rule that decides whether a printer counts as printing, and the text names of job
 * directions. The current time is passed in as an argument, so the age limits can be tested
 * exactly.
 */
#include "records/PrinterActivity.h"

#include <gtest/gtest.h>

#include "records/JobDirection.h"

using kv::PrinterActivity::isPrinting;

// Three conditions must hold together: state 4, an observation from 15 seconds old to 5 seconds
// ahead, and no blocking word in the reasons. Low toner or media doesn't block.
TEST(PrinterActivity, IsPrintingTable) {
  // At this size a double still resolves well below a microsecond, so the rows 0.001 s past a
  // bound are distinct.
  const double now = 1'800'000'000.0;
  struct Case {
    int state;
    const char* reasons;
    std::optional<double> observedAt;
    bool expected;
  } cases[] = {
      {4, "none", now, true},
      {4, "", now, true},
      {4, "none", now - 15.0, true},  // inclusive bounds
      {4, "none", now + 5.0, true},
      {4, "none", now - 15.001, false},
      {4, "none", now + 5.001, false},
      {4, "none", now - 3600.0, false},
      {4, "none", std::nullopt, false},
      {3, "none", now, false},  // idle
      {5, "none", now, false},  // stopped
      {4, "media-jam", now, false},
      {4, "media-jam-warning", now, false},  // substring test
      {4, "none,toner-empty-report", now, false},
      {4, "MEDIA-EMPTY", now, false},  // lower-cased first
      {4, "Paused", now, false},
      {4, "toner-low,media-low", now, true},
      {4, "door-open", now, false},
      {4, "cover-open", now, false},
      {4, "offline-report", now, false},
      {4, "not-connected", now, false},
      {4, "connecting-to-device", now, false},
      {4, "media-needed", now, false},
      {4, "marker-supply-empty-error", now, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(isPrinting(c.state, c.reasons, c.observedAt, now), c.expected)
        << c.state << " " << c.reasons << " "
        << (c.observedAt ? std::to_string(*c.observedAt - now) : "absent");
}

TEST(JobDirection, NamesAreExact) {
  for (auto direction :
       {kv::JobDirection::incoming, kv::JobDirection::outgoing, kv::JobDirection::unknown})
    EXPECT_EQ(kv::jobDirectionFromString(kv::toString(direction)), direction);
  // The round trip above would also pass with a misspelled name, so the spellings are fixed here.
  EXPECT_EQ(kv::toString(kv::JobDirection::incoming), "incoming");
  EXPECT_EQ(kv::toString(kv::JobDirection::outgoing), "outgoing");
  EXPECT_EQ(kv::toString(kv::JobDirection::unknown), "unknown");
  // Unrecognised text yields no value, not JobDirection::unknown.
  for (auto text : {"Incoming", "outgoing ", "", "sideways"})
    EXPECT_FALSE(kv::jobDirectionFromString(text)) << text;
}
