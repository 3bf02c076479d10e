// An interface test program that runs inside one X session: the session is
// started first, then this process's QGuiApplication connects to it (to take
// screenshots). Each program declares its session:
//
//   const kv::test::XSession::Options kv::test::sessionOptions{.xembedTray = true};
//   #include "XSessionApp.h"
#pragma once

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <memory>

#include "fixtures/TempFolder.h"
#include "fixtures/XSession.h"

namespace kv::test {

extern const XSession::Options sessionOptions;

class XSessionEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    session_ = std::make_unique<XSession>(sessionOptions);
    scope_ = std::make_unique<ScopedEnvironment>();
    session_->enter(*scope_);
    app_ = std::make_unique<QGuiApplication>(argc_, argv_);
  }
  void TearDown() override {
    app_.reset();
    scope_.reset();
    session_.reset();
  }
  static XSession& session() { return *instance->session_; }

  static XSessionEnvironment* instance;

 private:
  int argc_ = 1;
  char name_[16] = "kv-ui-x-test";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<XSession> session_;
  std::unique_ptr<ScopedEnvironment> scope_;
  std::unique_ptr<QGuiApplication> app_;
};

inline XSessionEnvironment* XSessionEnvironment::instance = [] {
  auto* environment = new XSessionEnvironment;
  ::testing::AddGlobalTestEnvironment(environment);
  return environment;
}();

}  // namespace kv::test
