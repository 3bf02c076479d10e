#include "base/SettingsStore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>

#include "base/DurableWrite.h"
#include "base/FileDescriptor.h"
#include "base/UserFolders.h"

namespace kv {

namespace {

using nlohmann::json;

// What the user reads about the file, in one place. Each text names it
// ("„…“"); the system's own reason goes in parentheses. A file that does not
// parse is located by line and column: its content is never quoted.
std::string named(const std::filesystem::path& path) {
  return "„" + path.string() + "“";
}

// What holds while the file cannot be used.
const char* meanwhile(bool everRead) {
  return everRead ? "gelten die zuletzt gelesenen Einstellungen" : "gelten die Standardwerte";
}

// Why the file is no JSON object: where the parse failed, or what it holds.
std::string failedAtText(std::size_t line, std::size_t column) {
  return "Fehler in Zeile " + std::to_string(line) + ", Spalte " + std::to_string(column);
}
constexpr const char* numberOutOfRangeText = "eine Zahl außerhalb des Wertebereichs";
constexpr const char* notAnObjectText = "ein anderer JSON-Wert als ein Objekt";

std::string malformedText(const std::filesystem::path& file, const std::string& why,
                          bool everRead) {
  return "Die Einstellungsdatei " + named(file) + " enthält kein gültiges JSON-Objekt (" + why +
         "). Sie wird nicht verändert; bis sie korrigiert ist, " + meanwhile(everRead) +
         ", und Änderungen werden gespeichert, sobald sie gültig ist.";
}

std::string unreadableText(const std::filesystem::path& file, const std::error_code& error,
                           bool everRead) {
  return "Die Einstellungsdatei " + named(file) + " kann nicht gelesen werden (" + error.message() +
         "). Sie wird nicht überschrieben; bis sie lesbar ist, " + meanwhile(everRead) +
         ", und Änderungen werden gespeichert, sobald sie lesbar ist.";
}

std::string writeFailedText(const std::filesystem::path& file, const std::error_code& error) {
  return "Die Einstellungen konnten nicht in " + named(file) + " gespeichert werden (" +
         error.message() + ").";
}

// Where the byte at offset in text stands, by line and column (both from 1,
// the column in characters); offset may be text's size (the end of the input).
std::string failedAt(std::string_view text, std::size_t offset) {
  std::size_t line = 1, column = 1;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      ++column;  // UTF-8 continuation bytes belong to the character before
    }
  }
  return failedAtText(line, column);
}

bool isIntegral(const json& value) {
  if (value.is_number_integer()) return true;
  if (!value.is_number_float()) return false;
  double number = value.get<double>();
  return std::isfinite(number) && std::trunc(number) == number &&
         std::fabs(number) <= 9007199254740992.0;
}

// The file a write replaces: file itself, or, when it is a symbolic link
// (settings kept in a dotfiles folder), the file its links lead to, so that
// the link stays. A link that leads nowhere gets its file made, but only in a
// folder that exists; a chain of links ends after 40 of them (ELOOP).
std::filesystem::path writeTarget(const std::filesystem::path& file) {
  std::filesystem::path path = file;
  for (int links = 0;; ++links) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
      if (errno != ENOENT) throw std::system_error(errno, std::generic_category(), "lstat");
      // The settings folder itself is made by the writer; another one is not.
      auto folder = path.parent_path();
      if (links > 0 && ::stat(folder.empty() ? "." : folder.c_str(), &info) != 0)
        throw std::system_error(errno, std::generic_category(), "link target folder");
      return path;
    }
    if (!S_ISLNK(info.st_mode)) return path;
    if (links == 40) throw std::system_error(ELOOP, std::generic_category(), "settings link");
    std::error_code error;
    auto target = std::filesystem::read_symlink(path, error);
    if (error) throw std::system_error(error, "readlink");
    // Relative to the link's own folder, as the system resolves it.
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
}

}  // namespace

struct SettingsStore::FileState {
  FileKind kind = FileKind::absent;
  json values;            // object: the file's values
  std::error_code error;  // unreadable: why
  std::string why;        // malformed: why, for the user (never the content)
};

SettingsStore::FileState SettingsStore::readFile() const {
  FileState state;
  FileDescriptor fd(::open(file_.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT) return state;
    state.kind = FileKind::unreadable;
    state.error = std::error_code(errno, std::generic_category());
    return state;
  }
  std::string text;
  char buffer[8192];
  while (true) {
    ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      state.kind = FileKind::unreadable;  // a folder in its place, an I/O error
      state.error = std::error_code(errno, std::generic_category());
      return state;
    }
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  // The parser's own messages quote the input: only the position is taken.
  state.kind = FileKind::malformed;
  try {
    state.values = json::parse(text);
  } catch (const json::parse_error& failure) {
    state.why = failedAt(text, failure.byte > 0 ? failure.byte - 1 : 0);
    return state;
  } catch (const json::exception&) {
    state.why = numberOutOfRangeText;  // the one other failure of a parse
    return state;
  }
  if (state.values.is_object())
    state.kind = FileKind::object;
  else
    state.why = notAnObjectText;
  return state;
}

void SettingsStore::noteBrokenFile(const FileState& state) {
  if (state.kind == problemKind_) return;  // said already
  problemKind_ = state.kind;
  problem_ = state.kind == FileKind::malformed ? malformedText(file_, state.why, everRead_)
                                               : unreadableText(file_, state.error, everRead_);
}

SettingsStore::SettingsStore(std::filesystem::path file)
    : file_(std::move(file)), values_(json::object()) {
  auto state = readFile();
  switch (state.kind) {
    case FileKind::absent:  // no store yet
      break;
    case FileKind::object:
      values_ = std::move(state.values);
      everRead_ = true;
      break;
    case FileKind::malformed:
    case FileKind::unreadable:
      // Defaults in memory; the file is left as it is.
      noteBrokenFile(state);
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
    switch (state.kind) {
      case FileKind::absent:
        break;
      case FileKind::object:
        values = std::move(state.values);
        break;
      case FileKind::malformed:
      case FileKind::unreadable:
        // Never written over: the changes wait until the file is whole.
        lastWriteError_ = state.kind == FileKind::malformed
                              ? std::make_error_code(std::errc::bad_message)
                              : state.error;
        noteBrokenFile(state);
        return;
    }
    for (auto& [name, value] : unwritten_) {
      if (value)
        values[name] = *value;
      else
        values.erase(name);
    }
    std::string text = values.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
    durableWrite(asBytes(text), writeTarget(file_));
    values_ = std::move(values);
    everRead_ = true;
    unwritten_.clear();
    lastWriteError_.reset();
    problem_.reset();
    problemKind_ = FileKind::absent;
  } catch (const std::system_error& error) {
    lastWriteError_ = error.code();
    problem_ = writeFailedText(file_, error.code());
    problemKind_ = FileKind::absent;
  }
}

void SettingsStore::writePending() {
  std::lock_guard lock(mutex_);
  if (!unwritten_.empty()) writeChanges();
}

bool SettingsStore::hasPending() const {
  std::lock_guard lock(mutex_);
  return !unwritten_.empty();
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
