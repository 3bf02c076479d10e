// A private data home for tests that spool: XDG_DATA_HOME points at a fresh
// temporary folder, so the spool's "incoming" folder lies below it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "fixtures/TempFolder.h"

class IncomingFolderFixture : public ::testing::Test {
 public:
  void SetUp() override {
    {  // memory-backed where available: the table tests flush thousands of spool files
      kv::test::ScopedEnvironment temporary;
      if (std::filesystem::is_directory("/dev/shm")) temporary.set("TMPDIR", "/dev/shm");
      folder_ = std::make_unique<kv::test::TempFolder>("kv-spool");
    }
    home_ = folder_->path();
    environment_.set("XDG_DATA_HOME", home_.string());
  }

  std::filesystem::path incoming() const { return home_ / "Kestrovane" / "incoming"; }

  std::vector<std::filesystem::path> spoolFiles() const {
    std::vector<std::filesystem::path> files;
    if (std::filesystem::exists(incoming()))
      for (auto& entry : std::filesystem::directory_iterator(incoming()))
        files.push_back(entry.path());
    return files;
  }

  static std::string contents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::unique_ptr<kv::test::TempFolder> folder_;
  kv::test::ScopedEnvironment environment_;
  std::filesystem::path home_;
};
