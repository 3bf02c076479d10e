#include "base/SettingsStore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <ctime>

#include "base/DurableWrite.h"
#include "base/FileDescriptor.h"
#include "base/UserFolders.h"

namespace kv {

namespace {

using nlohmann::json;

// What the user reads about the file, each naming it ("„…“") with the
// system's own reason in parentheses.
std::string named(const std::filesystem::path& path) {
  return "„" + path.string() + "“";
}

std::string unreadableText(const std::filesystem::path& file, const std::error_code& error) {
  return "Die Einstellungsdatei " + named(file) + " kann nicht gelesen werden (" + error.message() +
         "). Sie wird nicht überschrieben; bis sie lesbar ist, gelten die Standardwerte und "
         "Änderungen werden nicht gespeichert.";
}

std::string writeFailedText(const std::filesystem::path& file, const std::error_code& error) {
  return "Die Einstellungen konnten nicht in " + named(file) + " gespeichert werden (" +
         error.message() + ").";
}

std::string movedAsideText(const std::filesystem::path& file, const std::filesystem::path& aside) {
  return "Die Einstellungsdatei " + named(file) +
         " enthielt kein gültiges JSON-Objekt und wurde als " + named(aside) +
         " beiseitegelegt; es gelten die Standardwerte.";
}

bool isIntegral(const json& value) {
  if (value.is_number_integer()) return true;
  if (!value.is_number_float()) return false;
  double number = value.get<double>();
  return std::isfinite(number) && std::trunc(number) == number &&
         std::fabs(number) <= 9007199254740992.0;
}

}  // namespace

struct SettingsStore::FileState {
  enum Kind { absent, object, malformed, unreadable } kind = absent;
  json values;            // object: the file's values
  std::error_code error;  // unreadable: why
};

SettingsStore::FileState SettingsStore::readFile() const {
  FileState state;
  FileDescriptor fd(::open(file_.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT) return state;
    state.kind = FileState::unreadable;
    state.error = std::error_code(errno, std::generic_category());
    return state;
  }
  std::string text;
  char buffer[8192];
  while (true) {
    ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      state.kind = FileState::unreadable;  // a folder in its place, an I/O error
      state.error = std::error_code(errno, std::generic_category());
      return state;
    }
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  state.values = json::parse(text, nullptr, /*allow_exceptions=*/false);
  state.kind = state.values.is_object() ? FileState::object : FileState::malformed;
  return state;
}

std::string SettingsStore::moveAside() const {
  // Kept for the user instead of being overwritten.
  auto aside = file_;
  aside += ".unreadable-" + std::to_string(std::time(nullptr));
  std::error_code error;
  std::filesystem::rename(file_, aside, error);
  return movedAsideText(file_, aside);
}

SettingsStore::SettingsStore(std::filesystem::path file)
    : file_(std::move(file)), values_(json::object()) {
  auto state = readFile();
  switch (state.kind) {
    case FileState::absent:  // no store yet
      break;
    case FileState::object:
      values_ = std::move(state.values);
      break;
    case FileState::malformed:
      problem_ = moveAside();
      break;
    case FileState::unreadable:
      // Defaults in memory; the file is left as it is.
      problem_ = unreadableText(file_, state.error);
      break;
  }
}

std::filesystem::path SettingsStore::defaultFile() {
  return UserFolders::config() / "Kestrovane" / "settings.json";
}

SettingsStore& SettingsStore::standard() {
  static SettingsStore store(defaultFile());
  return store;
}

std::optional<json> SettingsStore::value(std::string_view key) const {
  std::lock_guard lock(mutex_);
  auto found = values_.find(key);
  if (found == values_.end() || found->is_null()) return std::nullopt;
  return *found;
}

bool SettingsStore::contains(std::string_view key) const {
  return value(key).has_value();
}

std::optional<std::string> SettingsStore::string(std::string_view key) const {
  auto found = value(key);
  if (!found || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::optional<bool> SettingsStore::boolean(std::string_view key) const {
  auto found = value(key);
  if (!found || !found->is_boolean()) return std::nullopt;
  return found->get<bool>();
}

std::optional<std::int64_t> SettingsStore::integer(std::string_view key) const {
  auto found = value(key);
  if (!found || !isIntegral(*found)) return std::nullopt;
  if (found->is_number_unsigned() &&
      found->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
    return std::nullopt;
  if (found->is_number_float()) return static_cast<std::int64_t>(found->get<double>());
  return found->get<std::int64_t>();
}

std::optional<double> SettingsStore::number(std::string_view key) const {
  auto found = value(key);
  if (!found || !found->is_number()) return std::nullopt;
  return found->get<double>();
}

std::optional<std::vector<std::string>> SettingsStore::stringArray(std::string_view key) const {
  auto found = value(key);
  if (!found || !found->is_array()) return std::nullopt;
  std::vector<std::string> result;
  for (const auto& element : *found) {
    if (!element.is_string()) return std::nullopt;
    result.push_back(element.get<std::string>());
  }
  return result;
}

std::optional<SettingsStore::StringMap> SettingsStore::stringMap(std::string_view key) const {
  auto found = value(key);
  if (!found || !found->is_object()) return std::nullopt;
  StringMap result;
  for (const auto& [name, element] : found->items()) {
    if (!element.is_string()) return std::nullopt;
    result.emplace(name, element.get<std::string>());
  }
  return result;
}

void SettingsStore::setString(std::string_view key, std::string value) {
  change(key, json(std::move(value)));
}
void SettingsStore::setBool(std::string_view key, bool value) {
  change(key, json(value));
}
void SettingsStore::setInteger(std::string_view key, std::int64_t value) {
  change(key, json(value));
}
void SettingsStore::setNumber(std::string_view key, double value) {
  // JSON has no NaN or infinity.
  change(key, std::isfinite(value) ? std::optional<json>(value) : std::nullopt);
}
void SettingsStore::setStringArray(std::string_view key, std::vector<std::string> value) {
  change(key, json(std::move(value)));
}
void SettingsStore::setStringMap(std::string_view key, StringMap value) {
  change(key, json(std::move(value)));
}
void SettingsStore::setValue(std::string_view key, json value) {
  change(key, value.is_null() ? std::nullopt : std::optional<json>(std::move(value)));
}
void SettingsStore::remove(std::string_view key) {
  change(key, std::nullopt);
}

void SettingsStore::change(std::string_view key, std::optional<json> value) {
  {
    std::lock_guard lock(mutex_);
    if (value)
      values_[std::string(key)] = *value;
    else
      values_.erase(std::string(key));
    unwritten_.emplace_back(std::string(key), std::move(value));
    // Written under the lock so the file always holds the latest state.
    writeChanges();
  }
  std::vector<Observer> toCall;
  {
    std::lock_guard lock(observersMutex_);
    for (const auto& [id, observer] : observers_) toCall.push_back(observer);
  }
  std::string name(key);
  for (const auto& observer : toCall) observer(name);
}

void SettingsStore::writeChanges() {
  try {
    createPrivateFolders(file_.parent_path());
    // One writer at a time across processes: the file is read and replaced
    // under the folder's lock (the file itself is replaced by each write).
    FileDescriptor folder(::open(file_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) throw std::system_error(errno, std::generic_category(), "settings folder");
    while (::flock(folder.get(), LOCK_EX) != 0)
      if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "flock");

    auto state = readFile();
    json values = json::object();
    std::optional<std::string> notice;
    switch (state.kind) {
      case FileState::absent:
        break;
      case FileState::object:
        values = std::move(state.values);
        break;
      case FileState::malformed:
        // Broken since the start: what this process holds takes its place.
        notice = moveAside();
        values = values_;
        break;
      case FileState::unreadable:
        // Never written over; the changes stay in memory.
        lastWriteError_ = state.error;
        problem_ = unreadableText(file_, state.error);
        return;
    }
    for (auto& [name, value] : unwritten_) {
      if (value)
        values[name] = *value;
      else
        values.erase(name);
    }
    std::string text = values.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
    durableWrite(asBytes(text), file_);
    values_ = std::move(values);
    unwritten_.clear();
    lastWriteError_.reset();
    problem_ = std::move(notice);
  } catch (const std::system_error& error) {
    lastWriteError_ = error.code();
    problem_ = writeFailedText(file_, error.code());
  }
}

std::size_t SettingsStore::observe(Observer observer) {
  std::lock_guard lock(observersMutex_);
  std::size_t id = nextObserver_++;
  observers_.emplace(id, std::move(observer));
  return id;
}

void SettingsStore::unobserve(std::size_t id) {
  std::lock_guard lock(observersMutex_);
  observers_.erase(id);
}

std::optional<std::error_code> SettingsStore::lastWriteError() const {
  std::lock_guard lock(mutex_);
  return lastWriteError_;
}

std::optional<std::string> SettingsStore::problem() const {
  std::lock_guard lock(mutex_);
  return problem_;
}

}  // namespace kv
