/*
 * Splits an absolute URL into its parts and refuses the whole text at the first part that breaks
 * the rules. The scheme is taken from the front, then the fragment and the query are cut off the
 * end, then the authority is taken if two slashes follow the scheme; what remains is the path.
 * Percent escapes are checked for form but stay encoded in the result. percentDecodePath is the
 * separate step that turns a raw path into bytes.
 */
#include "base/Url.h"

#include <arpa/inet.h>

#include <cctype>

#include "base/Base64.h"

namespace kv {
namespace {

bool isAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}
bool isHex(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool isUnreserved(char c) {
  return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool isSubDelim(char c) {
  switch (c) {
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
      return true;
    default:
      return false;
  }
}

// True when every character of text is unreserved, a sub-delimiter, one of
// extra, or a complete percent escape.
bool allowed(std::string_view text, std::string_view extra) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // An escape needs two more characters: in "a%4", i is 1 and i + 2 equals the size 3, so it
      // is refused.
      if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) return false;
      i += 2;
    } else if (!isUnreserved(c) && !isSubDelim(c) && extra.find(c) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

std::string lowered(std::string_view text) {
  std::string out(text);
  // std::tolower is undefined for negative values other than EOF, hence the cast to unsigned char.
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::optional<Url> Url::parse(std::string_view text) {
  Url url;
  std::size_t colon = text.find(':');
  // A colon was found, so text[0] exists by the time it is read.
  if (colon == std::string_view::npos || colon == 0 || !isAlpha(text[0])) return std::nullopt;
  for (char c : text.substr(0, colon))
    if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  url.scheme = lowered(text.substr(0, colon));
  std::string_view rest = text.substr(colon + 1);

  // The fragment goes first because a question mark after '#' belongs to it: "a:b?c#d?e" has the
  // query "c" and the fragment "d?e".
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    std::string_view fragment = rest.substr(hash + 1);
    if (!allowed(fragment, ":@/?")) return std::nullopt;
    url.fragment = std::string(fragment);
    rest = rest.substr(0, hash);
  }
  if (auto question = rest.find('?'); question != std::string_view::npos) {
    std::string_view query = rest.substr(question + 1);
    if (!allowed(query, ":@/?")) return std::nullopt;
    url.query = std::string(query);
    rest = rest.substr(0, question);
  }

  if (rest.starts_with("//")) {
    url.hasAuthority = true;
    rest.remove_prefix(2);
    std::size_t slash = rest.find('/');
    // Without a slash, substr takes everything as the authority and the path is empty.
    std::string_view authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    // With two '@' the earlier one falls into the user info, where it is not allowed, so the URL
    // is refused.
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
      std::string_view userInfo = authority.substr(0, at);
      if (!allowed(userInfo, ":")) return std::nullopt;
      url.userInfo = std::string(userInfo);
      authority = authority.substr(at + 1);
    }
    std::string_view host = authority, port;
    // Brackets are handled first because an IPv6 address has colons of its own, which the search
    // for the port would split. The host is stored without them.
    if (authority.starts_with('[')) {
      auto close = authority.find(']');
      if (close == std::string_view::npos) return std::nullopt;
      std::string literal(authority.substr(1, close - 1));
      in6_addr address{};
      if (inet_pton(AF_INET6, literal.c_str(), &address) != 1) return std::nullopt;
      url.host = lowered(literal);
      url.hostIsIpv6 = true;
      std::string_view after = authority.substr(close + 1);
      if (!after.empty()) {
        if (after[0] != ':') return std::nullopt;
        port = after.substr(1);
      }
    } else {
      if (auto portColon = authority.rfind(':'); portColon != std::string_view::npos) {
        host = authority.substr(0, portColon);
        port = authority.substr(portColon + 1);
      }
      if (!allowed(host, "")) return std::nullopt;
      url.host = lowered(host);
    }
    // A colon with no digits after it is accepted and leaves url.port untouched.
    if (!port.empty()) {
      // Five digits give at most 99999, so value cannot overflow before the range check below.
      if (port.size() > 5) return std::nullopt;
      unsigned value = 0;
      for (char c : port) {
        if (!isDigit(c)) return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
      }
      if (value > 65535) return std::nullopt;
      url.port = static_cast<std::uint16_t>(value);
    }
  }
  // Without an authority this is all that follows the scheme: "urn:a:b" has the path "a:b".
  if (!allowed(rest, ":@/")) return std::nullopt;
  url.path = std::string(rest);
  return url;
}

bool isAbsoluteUrl(std::string_view text) {
  return Url::parse(text).has_value();
}

std::optional<std::string> percentDecodePath(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '%') {
      if (i + 2 >= raw.size()) return std::nullopt;
      auto byte = hexDecode(raw.substr(i + 1, 2));
      if (!byte) return std::nullopt;
      c = static_cast<char>((*byte)[0]);
      i += 2;
    }
    // Tested after decoding, so it refuses a raw zero byte and "%00" alike; a C string made from
    // the path would end there.
    if (c == '\0') return std::nullopt;
    // Decoded output is not scanned again: "%252F" becomes "%2F", not a slash.
    out.push_back(c);
  }
  return out;
}

}  // namespace kv
