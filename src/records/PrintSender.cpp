/*
 * Works out who is sending a job and converts that to and from JSON. Each name comes from a ranked
 * list of sources: firstCleaned asks them in order, passes each answer through cleaned and stops
 * at the first with something left. The user's name has a fixed fallback, while the computer's
 * name may stay absent. The sources are replaceable functions, so the ranking does not depend on
 * the system calls behind them.
 */
#include "records/PrintSender.h"

#include <limits.h>
#include <pwd.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "base/SettingsStore.h"
#include "base/UnicodeText.h"
#include "records/PrinterDisplayName.h"

namespace kv {

namespace {

// One line without control characters (a line break becomes a space), trimmed,
// the first 120 characters (trimmed again, so a cut never leaves a blank at the
// end); empty when nothing is left to see.
std::string cleaned(const std::optional<std::string>& text) {
  if (!text) return {};
  std::string result = unicode::trimWhitespace(unicode::singleLine(*text));
  if (unicode::isBlank(result)) return {};
  // Counts graphemes, so that the cut does not split a character made of several code points.
  if (unicode::countGraphemes(result) > PrinterDisplayName::maxCharacters)
    result =
        unicode::trimWhitespace(unicode::cutGraphemes(result, PrinterDisplayName::maxCharacters));
  return result;
}

// Takes pointers because an initializer_list would otherwise copy every function. Sources after
// the first usable one are not called.
std::string firstCleaned(
    std::initializer_list<const std::function<std::optional<std::string>()>*> sources) {
  for (const auto* source : sources) {
    // Calling an empty std::function would throw, so an unset source counts as having no answer.
    if (!*source) continue;
    if (auto text = cleaned((*source)()); !text.empty()) return text;
  }
  return {};
}

// Owns its strings, because the passwd fields point into a buffer that ends with passwdEntry.
struct PasswdEntry {
  std::optional<std::string> gecosName, accountName;
};

PasswdEntry passwdEntry() {
  std::vector<char> buffer(16384);
  passwd entry;
  passwd* found = nullptr;
  // Both tests are needed: for an unknown user getpwuid_r can return 0 and leave found null.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
    return {};
  PasswdEntry result;
  if (found->pw_gecos) {
    // The full name is the first comma-separated field of the GECOS entry.
    std::string gecos = found->pw_gecos;
    // Without a comma find gives npos and substr keeps the whole text.
    result.gecosName = gecos.substr(0, gecos.find(','));
  }
  if (found->pw_name) result.accountName = found->pw_name;
  return result;
}

}  // namespace

std::optional<std::string> prettyHostNameFromMachineInfo(std::string_view text) {
  std::optional<std::string> found;
  std::istringstream lines{std::string(text)};
  std::string line;
  while (std::getline(lines, line)) {
    std::string_view rest = line;
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    constexpr std::string_view key = "PRETTY_HOSTNAME=";
    if (!rest.starts_with(key)) continue;
    rest.remove_prefix(key.size());
    std::string value;
    // The quote character now open, or 0 outside quotes. For example, "A \"B\"" # x gives A "B":
    // the escaped quotes are kept, the last one closes, and the blank after it ends the value.
    char quote = 0;
    for (std::size_t i = 0; i < rest.size(); ++i) {
      char c = rest[i];
      if (quote) {
        if (c == quote) {
          quote = 0;
        } else if (c == '\\' && quote == '"' && i + 1 < rest.size()) {
          value += rest[++i];
        } else {
          value += c;
        }
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '\\' && i + 1 < rest.size()) {
        value += rest[++i];
      } else if (c == ' ' || c == '\t' || c == '#') {
        break;
      } else {
        value += c;
      }
    }
    found = value;  // the last assignment wins, as in a shell
  }
  // An empty assignment gives an empty string, not nullopt; firstCleaned then moves on to
  // hostName.
  return found;
}

PrintSenderSources PrintSenderSources::system() {
  PrintSenderSources sources;
  sources.settingName = [] { return SettingsStore::standard().string("senderDisplayName"); };
  sources.fullName = [] { return passwdEntry().gecosName; };
  sources.accountName = [] { return passwdEntry().accountName; };
  sources.prettyHostName = []() -> std::optional<std::string> {
    std::ifstream in("/etc/machine-info");
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    return prettyHostNameFromMachineInfo(text.str());
  };
  sources.hostName = []() -> std::optional<std::string> {
    // Zero-filled and one byte longer than the size passed on, so the name is terminated even if
    // gethostname cuts it off.
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return std::nullopt;
    return std::string(name);
  };
  return sources;
}

PrintSender PrintSender::current() {
  return current(PrintSenderSources::system());
}

PrintSender PrintSender::current(const PrintSenderSources& sources) {
  PrintSender sender;
  sender.name = firstCleaned({&sources.settingName, &sources.fullName, &sources.accountName});
  // Keeps name from being empty when no source has a usable answer.
  if (sender.name.empty()) sender.name = "Linux-Benutzer";
  std::string computer = firstCleaned({&sources.prettyHostName, &sources.hostName});
  if (!computer.empty()) sender.computer = computer;
  return sender;
}

Json PrintSender::toJson() const {
  Json json = {{"name", name}};
  if (computer) json["computer"] = *computer;
  return json;
}

PrintSender PrintSender::read(const JsonReader& reader) {
  return PrintSender{reader.required<std::string>("name"),
                     reader.optional<std::string>("computer")};
}

}  // namespace kv
