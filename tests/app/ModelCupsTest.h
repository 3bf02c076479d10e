// The base of the model tests that need this process's own scheduler: a
// private cupsd with one file queue "Office" for the whole suite, and the
// tests' in-memory vault for each test; parameterised by the kind of main
// executor.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "app/MainDriver.h"
#include "fixtures/CupsFixture.h"
#include "records/ConnectionVault.h"
#include "records/VaultTestSupport.h"

namespace kv::test {

class ModelCupsTest : public ::testing::TestWithParam<MainKind> {
 protected:
  static void SetUpTestSuite() {
    cups = new CupsFixture();
    cups->start();
    cups->exportToProcess();
    cups->addFileQueue("Office");
  }
  static void TearDownTestSuite() {
    delete cups;
    cups = nullptr;
  }
  void SetUp() override {
    store = std::make_shared<MemorySecretStore>();
    ConnectionVault::useStore(store);
  }
  void TearDown() override { ConnectionVault::useStore(nullptr); }

  static inline CupsFixture* cups = nullptr;
  std::shared_ptr<MemorySecretStore> store;
};

}  // namespace kv::test
