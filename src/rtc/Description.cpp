/*
 * Turns SDP text into a Description for one data-channel section, and writes such a description
 * back as SDP. parse() walks the lines once, tracking whether it is at session level, inside the
 * chosen m-line or inside another, and collects ICE credentials, fingerprint and DTLS role
 * separately for the first two. After the last line it merges them, with the m-line's values
 * winning, and checks that nothing required is missing. Bad input raises DescriptionError, so a
 * caller never receives a half-filled result. generate() does no such checks and writes the fields
 * as they stand.
 */
#include "rtc/Description.h"

#include <algorithm>
#include <charconv>
#include <random>

namespace kv::rtc {

namespace {

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == ' ' || text.back() == '\t'))
    text.remove_suffix(1);
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  return text;
}

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// ICE characters: ALPHA / DIGIT / "+" / "/" (RFC 8839).
bool isIceText(std::string_view text, std::size_t min, std::size_t max) {
  if (text.size() < min || text.size() > max) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '+' || c == '/';
  });
}

// Normalises "ab:CD:..." to upper case; empty when not 32 hex byte pairs.
std::string normaliseFingerprint(std::string_view text) {
  // 32 pairs of digits with 31 colons between them make 95 characters.
  if (text.size() != 32 * 3 - 1) return {};
  std::string out(text);
  for (std::size_t i = 0; i < out.size(); ++i) {
    char& c = out[i];
    // Positions 2, 5, 8 and so on hold the colons; the others must be hex digits.
    if (i % 3 == 2) {
      if (c != ':') return {};
      continue;
    }
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return {};
  }
  return out;
}

// Succeeds only if the whole text is a number that fits T: "5000x", an empty text and an
// overflowing value all fail.
template <class T>
bool parseNumber(std::string_view text, T& value) {
  if (text.empty()) return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

std::vector<std::string_view> splitSpaces(std::string_view text) {
  std::vector<std::string_view> parts;
  while (!text.empty()) {
    auto space = text.find(' ');
    // A space at the front means an empty part, which is skipped, so "a  b" gives two parts and
    // not three. The parts are views into the caller's text and must not outlive it.
    if (space != 0) parts.push_back(text.substr(0, space));
    if (space == std::string_view::npos) break;
    text.remove_prefix(space + 1);
  }
  return parts;
}

// Values that may stand at session level and be overridden by the m-line.
struct Level {
  // An empty string means the attribute was not seen, which works because readAttribute() never
  // stores an empty value.
  std::string ufrag, pwd, fingerprint;
  // The role needs its own flag, since its default, actpass, is also a value the text can give.
  bool haveRole = false;
  Description::Role role = Description::Role::actpass;
};

// Stores the attributes that may stand at either level and ignores other names, which parse()
// handles itself. A repeated attribute replaces the earlier value at that level.
void readAttribute(std::string_view attribute, Level& level) {
  auto colon = attribute.find(':');
  auto name = attribute.substr(0, colon);
  auto value = colon == std::string_view::npos ? std::string_view() : trim(attribute.substr(colon + 1));
  if (name == "ice-ufrag") {
    if (!isIceText(value, 4, 256)) throw DescriptionError("invalid ice-ufrag");
    level.ufrag = value;
  } else if (name == "ice-pwd") {
    if (!isIceText(value, 22, 256)) throw DescriptionError("invalid ice-pwd");
    level.pwd = value;
  } else if (name == "fingerprint") {
    auto space = value.find(' ');
    if (space == std::string_view::npos) throw DescriptionError("invalid fingerprint");
    std::string algorithm(value.substr(0, space));
    std::transform(algorithm.begin(), algorithm.end(), algorithm.begin(),
                   [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    // Returning before the digest is checked lets a longer SHA-512 line pass without an error.
    if (algorithm != "sha-256") return;  // other digests are allowed alongside
    auto fingerprint = normaliseFingerprint(trim(value.substr(space + 1)));
    if (fingerprint.empty()) throw DescriptionError("invalid fingerprint");
    level.fingerprint = fingerprint;
  } else if (name == "setup") {
    level.haveRole = true;
    if (value == "actpass") level.role = Description::Role::actpass;
    else if (value == "active") level.role = Description::Role::active;
    else if (value == "passive") level.role = Description::Role::passive;
    else throw DescriptionError("invalid setup");
  }
}

}  // namespace

Description::Type Description::parseType(std::string_view type) {
  if (type == "offer") return Type::offer;
  if (type == "answer") return Type::answer;
  throw DescriptionError("invalid description type");
}

std::string_view Description::typeName(Type type) {
  return type == Type::offer ? "offer" : "answer";
}

Description Description::parse(std::string_view sdp, Type type) {
  // The limit is exclusive: a text of exactly maxLength bytes is refused.
  if (sdp.size() >= maxLength) throw DescriptionError("description too long");
  Description description;
  description.type = type;
  Level session, media;
  // 0: session level, 1: inside our m-line, 2: inside another m-line.
  int section = 0;
  bool found = false, sawVersion = false, legacyPort = false;
  std::size_t lineNumber = 0;
  while (!sdp.empty()) {
    auto newline = sdp.find('\n');
    auto line = trim(sdp.substr(0, newline));
    // The last line may lack a newline; the rest is then consumed at once, which ends the loop.
    sdp.remove_prefix(newline == std::string_view::npos ? sdp.size() : newline + 1);
    if (line.empty()) continue;
    if (line.size() < 2 || line[1] != '=') throw DescriptionError("malformed line");
    // Blank lines were skipped above and do not count, so the version must be the first line with
    // content.
    if (lineNumber++ == 0) {
      if (line != "v=0") throw DescriptionError("missing version");
      sawVersion = true;
      continue;
    }
    char kind = line[0];
    auto value = line.substr(2);
    if (kind == 'm') {
      // The first matching m-line is the one used; a later one, even for data channels, is treated
      // as foreign and its attributes are ignored.
      if (found) {
        section = 2;
        continue;
      }
      auto parts = splitSpaces(value);
      // Looking for "SCTP" anywhere in the protocol accepts both "UDP/DTLS/SCTP" and the old
      // "DTLS/SCTP".
      if (parts.size() >= 3 && parts[0] == "application" &&
          parts[2].find("SCTP") != std::string_view::npos) {
        found = true;
        section = 1;
        // Old form "DTLS/SCTP 5000" names the SCTP port in the format field.
        if (parts[2] == "DTLS/SCTP" && parts.size() >= 4) {
          // parseNumber() alone would let 0 through, so it is refused separately.
          if (!parseNumber(parts[3], description.sctpPort) || description.sctpPort == 0)
            throw DescriptionError("invalid SCTP port");
          legacyPort = true;
        }
      } else {
        section = 2;
      }
      continue;
    }
    // Only attributes matter from here on. Those of foreign sections are dropped, so the
    // credentials of an audio section cannot replace ours.
    if (kind != 'a' || section == 2) continue;
    Level& level = section == 0 ? session : media;
    readAttribute(value, level);
    // The attributes below describe the data-channel section itself and have no meaning at session
    // level.
    if (section != 1) continue;
    if (startsWith(value, "mid:")) {
      auto mid = trim(value.substr(4));
      if (mid.empty() || mid.size() > 32) throw DescriptionError("invalid mid");
      description.mid = mid;
    } else if (startsWith(value, "sctp-port:")) {
      if (!parseNumber(trim(value.substr(10)), description.sctpPort) || description.sctpPort == 0)
        throw DescriptionError("invalid SCTP port");
    } else if (startsWith(value, "sctpmap:") && !legacyPort) {
      auto parts = splitSpaces(value.substr(8));
      if (parts.empty() || !parseNumber(parts[0], description.sctpPort))
        throw DescriptionError("invalid SCTP port");
    } else if (startsWith(value, "max-message-size:")) {
      if (!parseNumber(trim(value.substr(17)), description.maxMessageSize))
        throw DescriptionError("invalid max-message-size");
    } else if (startsWith(value, "candidate:")) {
      // Bounds what one description can make us store: the 65th candidate raises an error.
      if (description.candidates.size() >= 64) throw DescriptionError("too many candidates");
      // The "candidate:" prefix is kept, which is why generate() puts only "a=" in front.
      description.candidates.emplace_back(value);
    }
  }
  // Reached with no version when the text is empty or holds only blank lines, since the check in
  // the loop never ran.
  if (!sawVersion) throw DescriptionError("missing version");
  if (!found) throw DescriptionError("no data channel section");
  // Each value falls back on its own: an m-line with only a fingerprint still takes ufrag and pwd
  // from the session level.
  description.iceUfrag = media.ufrag.empty() ? session.ufrag : media.ufrag;
  description.icePwd = media.pwd.empty() ? session.pwd : media.pwd;
  description.fingerprint = media.fingerprint.empty() ? session.fingerprint : media.fingerprint;
  if (description.iceUfrag.empty() || description.icePwd.empty())
    throw DescriptionError("missing ICE credentials");
  if (description.fingerprint.empty()) throw DescriptionError("missing SHA-256 fingerprint");
  // The flag decides, not the value, so an explicit actpass on the m-line still overrides a
  // session-level active.
  const Level& roleLevel = media.haveRole ? media : session;
  if (roleLevel.haveRole) {
    description.role = roleLevel.role;
  } else {
    // RFC 8842: an offer without a=setup means actpass, an answer active.
    description.role = type == Type::offer ? Role::actpass : Role::active;
  }
  // Only an explicit actpass gets here, as the default for an answer is active. With it neither
  // side would know who starts the DTLS handshake.
  if (type == Type::answer && description.role == Role::actpass)
    throw DescriptionError("answer must choose a DTLS role");
  return description;
}

std::string Description::generate() const {
  std::string out;
  auto line = [&out](std::string_view text) {
    out += text;
    out += "\r\n";
  };
  auto id = sessionId;
  // Zero means no id was chosen. The random one is not stored, so repeated calls then differ in
  // their o= line; set sessionId to keep it stable.
  if (id == 0) {
    std::random_device device;
    id = (static_cast<std::uint64_t>(device()) << 20) ^ device();
    // Keeps the id within 62 bits, so it also fits a signed 64-bit integer at the reader.
    id &= 0x3fffffffffffffffULL;
    if (id == 0) id = 1;
  }
  line("v=0");
  line("o=- " + std::to_string(id) + " 0 IN IP4 127.0.0.1");
  line("s=-");
  line("t=0 0");
  line("a=group:BUNDLE " + mid);
  line("m=application 9 UDP/DTLS/SCTP webrtc-datachannel");
  line("c=IN IP4 0.0.0.0");
  line("a=mid:" + mid);
  line("a=ice-ufrag:" + iceUfrag);
  line("a=ice-pwd:" + icePwd);
  line("a=fingerprint:sha-256 " + fingerprint);
  line(std::string("a=setup:") +
       (role == Role::actpass ? "actpass" : role == Role::active ? "active" : "passive"));
  line("a=sctp-port:" + std::to_string(sctpPort));
  line("a=max-message-size:" + std::to_string(maxMessageSize));
  // Each entry must already begin with "candidate:", as those from parse() do.
  for (const auto& candidate : candidates) line("a=" + candidate);
  // Written even with no candidates, so the reader is told that no more will follow.
  line("a=end-of-candidates");
  return out;
}

}  // namespace kv::rtc
