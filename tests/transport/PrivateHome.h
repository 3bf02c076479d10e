// For test programs that use the relay themselves: the process's device key
// lives in a private vault for the whole run (registered once per program).
#pragma once

#include <gtest/gtest.h>

#include <optional>

#include "records/VaultTestSupport.h"

namespace kv::test {

class PrivateHome : public ::testing::Environment {
 public:
  void SetUp() override { home_.emplace(); }
  void TearDown() override { home_.reset(); }

 private:
  std::optional<VaultHome> home_;
};

}  // namespace kv::test

// In one source file of the program, at namespace scope.
#define KV_TEST_PRIVATE_HOME() \
  const auto* const kvPrivateHome = ::testing::AddGlobalTestEnvironment(new ::kv::test::PrivateHome)
