/*
 * Looks the folders up afresh on each call, without creating them or checking that they exist.
 * config() and data() turn to home() only when their own variable gives no absolute path, so its
 * exception can pass through them.
 */
#include "base/UserFolders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace kv {

namespace {

std::filesystem::path absoluteFromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  if (!value || value[0] != '/') return {};
  return value;
}

}  // namespace

std::filesystem::path UserFolders::home() {
  if (auto home = absoluteFromEnvironment("HOME"); !home.empty()) return home;
  std::vector<char> buffer(16384);
  passwd entry;
  passwd* found = nullptr;
  // A return of 0 with found null means the user has no entry, so both are tested. pw_dir points
  // into buffer; the returned path copies it before buffer goes.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir && found->pw_dir[0] == '/')
    return found->pw_dir;
  throw std::runtime_error(
      "Für diesen Benutzer ist kein Home-Ordner bekannt (HOME ist nicht gesetzt, und die "
      "Benutzerdatenbank nennt keinen).");
}

std::filesystem::path UserFolders::config() {
  if (auto config = absoluteFromEnvironment("XDG_CONFIG_HOME"); !config.empty()) return config;
  return home() / ".config";
}

std::filesystem::path UserFolders::data() {
  if (auto data = absoluteFromEnvironment("XDG_DATA_HOME"); !data.empty()) return data;
  return home() / ".local" / "share";
}

}  // namespace kv
