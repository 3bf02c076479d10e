// The per-user settings store: typed values under string keys, kept as one
// JSON object in $XDG_CONFIG_HOME/Kestrovane/settings.json (file 0600 in a
// 0700 folder, written durably on every change).
//
// A change touches only its own key in the file: under an exclusive lock on
// the file's folder the file is read again, the change applied and the result
// written, so keys written by hand or by another process while this one runs
// survive. Reads come from memory (the file as read at the start and at each
// write); an edit by hand shows at the next start or after this process's
// next write. Only a write reads the file for writing: opening the store reads
// it and touches nothing.
//
// Reads are strict: a value of another type reads as absent, an integer with a
// fraction is not an integer, and an empty array is an empty array, not
// absent. Writes never throw: a change that cannot be written stays pending in
// memory, the failure is reported by lastWriteError() and problem(), and
// writePending() (or the next change) writes it once it can be.
//
// A file that does not parse (a typo in a hand edit) or cannot be read is
// never moved, replaced or written over: the store runs on what it knows (at
// the start the defaults, later the values it last read, with its own
// changes) until the file is whole again; then its pending changes are merged
// into the file as it is. A settings file that is a symbolic link (settings
// kept in a dotfiles folder) is written through the link: the file it leads
// to is replaced and the link stays.
//
// All members are thread-safe; observers run on the writing thread after the
// store's lock is released.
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
#include <utility>
#include <vector>

namespace kv {

class SettingsStore {
 public:
  using StringMap = std::map<std::string, std::string>;
  using Observer = std::function<void(const std::string& key)>;

  // Opens the store kept in file (created with the first write). A file that
  // is not a JSON object or cannot be read leaves the store empty and is
  // reported by problem().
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

  // Writes the changes still pending (their write failed, or met a file that
  // does not parse or cannot be read). Without pending changes it does
  // nothing, the file is not even read. Never throws.
  void writePending();
  bool hasPending() const;

  // The error of the most recent write, if it failed (also when it was not
  // made: EBADMSG for a file that does not parse, the reading error for one
  // that cannot be read).
  std::optional<std::error_code> lastWriteError() const;
  // What the user must know about the file, in German with its path: it does
  // not parse (with the line and column where it fails, never its content),
  // it cannot be read, or the last write failed. Absent after a write that
  // succeeded.
  std::optional<std::string> problem() const;

 private:
  enum class FileKind { absent, object, malformed, unreadable };
  struct FileState;
  FileState readFile() const;
  // Sets problem() for a file that does not parse or cannot be read.
  void noteBrokenFile(const FileState& state);
  void change(std::string_view key, std::optional<nlohmann::json> value);
  // Under mutex_: reads the file again under the folder's lock, applies the
  // changes not yet written and writes the result.
  void writeChanges();

  std::filesystem::path file_;
  mutable std::mutex mutex_;
  nlohmann::json values_;
  // Changes made in memory that have not reached the file yet (absent value:
  // removal), in the order made.
  std::vector<std::pair<std::string, std::optional<nlohmann::json>>> unwritten_;
  std::optional<std::error_code> lastWriteError_;
  std::optional<std::string> problem_;
  // What problem_ says of the file (malformed or unreadable; absent: nothing
  // of it). Kept while the file stays so: the notice is given once, not again
  // by each retry or by an edit that breaks it elsewhere.
  FileKind problemKind_ = FileKind::absent;
  // Whether the store has ever read the file as a JSON object: what holds
  // while the file is broken (the values last read, or the defaults).
  bool everRead_ = false;
  std::mutex observersMutex_;
  std::size_t nextObserver_ = 1;
  std::map<std::size_t, Observer> observers_;
};

}  // namespace kv
