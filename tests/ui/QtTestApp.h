// The one QApplication of an interface test program, on the offscreen
// platform unless the test chose another, with private runtime and config
// folders. Include it in a test file; the application exists while the tests
// run.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QIcon>
#include <memory>

#include "fixtures/TempFolder.h"

namespace kv::test {

class QtApplicationEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    folder_ = std::make_unique<TempFolder>("kv-ui-test");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // No desktop: no icon theme but hicolor, no user config.
    setenv("XDG_RUNTIME_DIR", folder_->path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (folder_->path() / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (folder_->path() / "data").c_str(), 1);
    setenv("XDG_DATA_DIRS", (folder_->path() / "share").c_str(), 1);
    app_ = std::make_unique<QApplication>(argc_, argv_);
    QApplication::setStyle(QStringLiteral("Fusion"));
  }
  void TearDown() override {
    app_.reset();
    folder_.reset();
  }

 private:
  int argc_ = 1;
  char name_[12] = "kv-ui-test";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<TempFolder> folder_;
  std::unique_ptr<QApplication> app_;
};

inline ::testing::Environment* const qtApplicationEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);

}  // namespace kv::test
