// Absolute URLs (RFC 3986 syntax): the check every URL field passes, and the
// parts a caller needs to judge an address (scheme, user info, host, port…).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kv {

struct Url {
  std::string scheme;         // lower case
  bool hasAuthority = false;  // "//" follows the scheme
  std::optional<std::string> userInfo;
  std::string host;  // lower case; an IPv6 literal without its brackets
  bool hostIsIpv6 = false;
  std::optional<std::uint16_t> port;
  std::string path;                     // as written, may be empty
  std::optional<std::string> query;     // without "?"
  std::optional<std::string> fragment;  // without "#"

  // nullopt unless text is an absolute URL: a scheme, then only characters a URI
  // may hold (no white space, no controls, no non-ASCII; "%" followed by two hex
  // digits), a well-formed authority when "//" follows, a port up to 65535.
  static std::optional<Url> parse(std::string_view text);
};

bool isAbsoluteUrl(std::string_view text);

// Percent-decodes a URL path; nullopt for a malformed escape or a decoded NUL.
std::optional<std::string> percentDecodePath(std::string_view raw);

}  // namespace kv
