// The base of the direct transport tests that need a room: inside a private
// network namespace only, a real relay with one room created and claimed. The
// test process's own device key (it creates the room) lives in a private vault
// for the whole run (KV_TEST_PRIVATE_HOME, once per program).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "fixtures/NetworkNamespace.h"
#include "fixtures/RelayProcess.h"
#include "fixtures/TempFolder.h"
#include "records/VaultTestSupport.h"
#include "transport/DirectTestSupport.h"

namespace kv::test {

class PrivateHome : public ::testing::Environment {
 public:
  void SetUp() override { home_.emplace(); }
  void TearDown() override { home_.reset(); }

 private:
  std::optional<VaultHome> home_;
};

class DirectRoomTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!NetworkNamespace::inside()) GTEST_SKIP() << "runs inside a private network namespace";
    relay_ = std::make_unique<RelayProcess>();
    room_ = DirectTestRoom::make(relay_->baseUrl(), RelayProcess::testEnrollmentToken());
  }
  std::string log() const { return relay_->logText(); }

  TempFolder folder_{"kv-direct"};
  std::unique_ptr<RelayProcess> relay_;
  DirectTestRoom room_;
};

}  // namespace kv::test

// In one source file of the program, at namespace scope.
#define KV_TEST_PRIVATE_HOME() \
  const auto* const kvPrivateHome = ::testing::AddGlobalTestEnvironment(new ::kv::test::PrivateHome)
