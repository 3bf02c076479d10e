#include "records/PrintPermission.h"

#include <gtest/gtest.h>

using kv::PrintPermission::allows;

TEST(PrintPermission, Table) {
  const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  const std::string upper = "0F8FAD5B-D9CB-469F-A165-70867728950E";
  const std::string other = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
  using Opt = std::optional<std::string>;
  struct Case {
    std::optional<bool> readOnly;
    Opt allowed, job;
    bool expected;
  } cases[] = {
      // not paused: everything prints, even without ids
      {std::nullopt, std::nullopt, std::nullopt, true},
      {false, std::nullopt, std::nullopt, true},
      {false, other, id, true},
      {false, "not a uuid", "not a uuid", true},
      // paused: only the admitted test job
      {true, id, id, true},
      {true, upper, upper, true},  // a UUID in capitals is still a UUID
      {true, id, upper, false},    // but the texts must be equal
      {true, upper, id, false},
      {true, other, id, false},
      {true, std::nullopt, id, false},
      {true, id, std::nullopt, false},
      {true, std::nullopt, std::nullopt, false},
      {true, "job-1", "job-1", false},  // equal, but not a UUID
      {true, id + " ", id + " ", false},
      {true, "", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(allows(c.readOnly, c.allowed, c.job), c.expected)
        << (c.readOnly ? (*c.readOnly ? "true" : "false") : "absent") << " "
        << c.allowed.value_or("<absent>") << " " << c.job.value_or("<absent>");
  }
}
