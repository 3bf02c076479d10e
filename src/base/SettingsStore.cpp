#include "base/SettingsStore.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>

#include "base/DurableWrite.h"
#include "base/UserFolders.h"

namespace kv {

namespace {

using nlohmann::json;

bool isIntegral(const json& value) {
  if (value.is_number_integer()) return true;
  if (!value.is_number_float()) return false;
  double number = value.get<double>();
  return std::isfinite(number) && std::trunc(number) == number &&
         std::fabs(number) <= 9007199254740992.0;
}

}  // namespace

SettingsStore::SettingsStore(std::filesystem::path file)
    : file_(std::move(file)), values_(json::object()) {
  std::ifstream in(file_, std::ios::binary);
  if (!in) return;  // no store yet
  std::stringstream text;
  text << in.rdbuf();
  json parsed = json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
  if (parsed.is_object()) {
    values_ = std::move(parsed);
    return;
  }
  // Keep what cannot be read for the user instead of overwriting it.
  auto aside = file_;
  aside += ".unreadable-" + std::to_string(std::time(nullptr));
  std::error_code error;
  std::filesystem::rename(file_, aside, error);
  std::fprintf(stderr, "kestrovane: settings file is not readable JSON; moved to %s\n",
               aside.c_str());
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
      values_[std::string(key)] = std::move(*value);
    else
      values_.erase(std::string(key));
    // Written under the lock so the file always holds the latest state.
    std::string text = values_.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
    try {
      durableWrite(asBytes(text), file_);
      lastWriteError_.reset();
    } catch (const std::system_error& error) {
      lastWriteError_ = error.code();
    }
  }
  std::vector<Observer> toCall;
  {
    std::lock_guard lock(observersMutex_);
    for (const auto& [id, observer] : observers_) toCall.push_back(observer);
  }
  std::string name(key);
  for (const auto& observer : toCall) observer(name);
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

}  // namespace kv
