// A private data home for tests that spool: XDG_DATA_HOME points at a fresh
// temporary folder, so the spool's "incoming" folder lies below it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

class IncomingFolderFixture : public ::testing::Test {
 public:
  void SetUp() override {
    // Memory-backed where available: the table tests flush thousands of spool files.
    std::filesystem::path base = std::filesystem::is_directory("/dev/shm")
                                     ? "/dev/shm"
                                     : std::filesystem::temp_directory_path();
    std::string pattern = (base / "kv-spool-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    home_ = pattern;
    ::setenv("XDG_DATA_HOME", home_.c_str(), 1);
  }
  void TearDown() override { std::filesystem::remove_all(home_); }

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

  std::filesystem::path home_;
};
