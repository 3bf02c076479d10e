// A private folder in the shared temporary directory ($TMPDIR, else /tmp):
// made with mkdtemp (mode 0700, a fresh name, never an existing folder) and
// removed with everything in it when the object goes.
#pragma once

#include <filesystem>
#include <string_view>

namespace kv {

class TemporaryFolder {
 public:
  // The folder's name is prefix followed by six random characters. Throws
  // std::system_error when it cannot be made.
  explicit TemporaryFolder(std::string_view prefix);
  // Removal errors are ignored: nothing in the folder is kept.
  ~TemporaryFolder();
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // $TMPDIR when it names an absolute path, else /tmp.
  static std::filesystem::path base();

 private:
  std::filesystem::path path_;
};

}  // namespace kv
