/*
 * Creates a uniquely named folder under the temporary base on construction and deletes its whole
 * tree on destruction, so the folder lives exactly as long as the object.
 */
#include "base/TemporaryFolder.h"

#include <stdlib.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

namespace kv {

std::filesystem::path TemporaryFolder::base() {
  const char* tmp = std::getenv("TMPDIR");
  return (tmp && tmp[0] == '/') ? std::filesystem::path(tmp) : std::filesystem::path("/tmp");
}

TemporaryFolder::TemporaryFolder(std::string_view prefix) {
  std::string pattern = (base() / (std::string(prefix) + "XXXXXX")).string();
  // mkdtemp writes the chosen name over the six X in place, so it needs a writable,
  // null-terminated copy.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!::mkdtemp(buffer.data())) {
    throw std::system_error(errno, std::generic_category(), "mkdtemp");
  }
  path_ = buffer.data();
}

TemporaryFolder::~TemporaryFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace kv
