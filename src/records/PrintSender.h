// Who sent a job: a display name and the sending computer's name. The peer
// attaches it to each new job; it travels in the manifest and the stored job.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/Json.h"
#include "records/JobDirection.h"  // a stored job carries its sender and direction together

namespace kv {

// Where PrintSender::current looks; each source answers nothing when it has no
// value. Tests put their own in.
struct PrintSenderSources {
  std::function<std::optional<std::string>()> settingName;     // the setting "senderDisplayName"
  std::function<std::optional<std::string>()> fullName;        // the passwd entry's full name
  std::function<std::optional<std::string>()> accountName;     // the account's login name
  std::function<std::optional<std::string>()> prettyHostName;  // PRETTY_HOSTNAME, /etc/machine-info
  std::function<std::optional<std::string>()> hostName;        // gethostname

  static PrintSenderSources system();
};

struct PrintSender {
  std::string name;
  std::optional<std::string> computer;

  friend bool operator==(const PrintSender&, const PrintSender&) = default;

  // The sender for this user and computer; never fails. Both names pass the
  // display-name rule.
  static PrintSender current();
  static PrintSender current(const PrintSenderSources& sources);

  // {"name": …, "computer": …}; an absent computer is left out.
  Json toJson() const;
  // A missing "name" fails; a missing or null "computer" is absent.
  static PrintSender read(const JsonReader& reader);
};

// The value of PRETTY_HOSTNAME in the text of /etc/machine-info (shell-style
// assignments, optionally quoted); nullopt when it is not set.
std::optional<std::string> prettyHostNameFromMachineInfo(std::string_view text);

}  // namespace kv
