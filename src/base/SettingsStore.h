// The per-user settings store: typed values under string keys, kept as one
// JSON object in $XDG_CONFIG_HOME/Kestrovane/settings.json (file 0600 in a
// 0700 folder, written durably on every change).
//
// Reads are strict: a value of another type reads as absent, an integer with a
// fraction is not an integer, and an empty array is an empty array, not
// absent. Writes never throw: the value is kept in memory and the failure is
// reported by lastWriteError(). All members are thread-safe; observers run on
// the writing thread after the store's lock is released.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace kv {

class SettingsStore {
 public:
  using StringMap = std::map<std::string, std::string>;
  using Observer = std::function<void(const std::string& key)>;

  // Opens the store kept in file (created with the first write). A file that
  // is not a JSON object is moved aside (settings.json.unreadable-<seconds>) and the store
  // starts empty, so nothing is lost by the next write.
  explicit SettingsStore(std::filesystem::path file);
  SettingsStore(const SettingsStore&) = delete;
  SettingsStore& operator=(const SettingsStore&) = delete;

  // $XDG_CONFIG_HOME/Kestrovane/settings.json (default ~/.config).
  static std::filesystem::path defaultFile();
  // The user's store at defaultFile(), opened on first use.
  static SettingsStore& standard();

  const std::filesystem::path& file() const { return file_; }

  bool contains(std::string_view key) const;
  std::optional<std::string> string(std::string_view key) const;
  std::optional<bool> boolean(std::string_view key) const;
  std::optional<std::int64_t> integer(std::string_view key) const;
  // Any JSON number.
  std::optional<double> number(std::string_view key) const;
  // Present only when every element is a string.
  std::optional<std::vector<std::string>> stringArray(std::string_view key) const;
  // Present only when every member is a string.
  std::optional<StringMap> stringMap(std::string_view key) const;
  std::optional<nlohmann::json> value(std::string_view key) const;

  void setString(std::string_view key, std::string value);
  void setBool(std::string_view key, bool value);
  void setInteger(std::string_view key, std::int64_t value);
  void setNumber(std::string_view key, double value);
  void setStringArray(std::string_view key, std::vector<std::string> value);
  void setStringMap(std::string_view key, StringMap value);
  // Null removes the key.
  void setValue(std::string_view key, nlohmann::json value);
  void remove(std::string_view key);

  // Called after every change of any key (also when the new value equals the
  // old one). Returns an id for unobserve.
  std::size_t observe(Observer observer);
  void unobserve(std::size_t id);

  // The error of the most recent write, if it failed.
  std::optional<std::error_code> lastWriteError() const;

 private:
  void change(std::string_view key, std::optional<nlohmann::json> value);

  std::filesystem::path file_;
  mutable std::mutex mutex_;
  nlohmann::json values_;
  std::optional<std::error_code> lastWriteError_;
  std::mutex observersMutex_;
  std::size_t nextObserver_ = 1;
  std::map<std::size_t, Observer> observers_;
};

}  // namespace kv
