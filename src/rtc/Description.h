// Session description for one data channel: the writer and the parser of an
// SDP with one application m-line (ICE credentials and candidates, DTLS
// fingerprint and role, SCTP port and message size).
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kv::rtc {

struct DescriptionError : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

class Description {
 public:
  enum class Type { offer, answer };
  // a=setup: actpass offers both, active is the DTLS client, passive the server.
  enum class Role { actpass, active, passive };

  static constexpr std::size_t maxLength = 65536;
  static constexpr std::uint16_t defaultSctpPort = 5000;
  static constexpr std::size_t defaultMaxMessageSize = 65536;

  // Throws DescriptionError on a type other than "offer" or "answer".
  static Type parseType(std::string_view type);
  static std::string_view typeName(Type type);

  // Reads a remote description. Throws DescriptionError when it is longer than
  // maxLength, has no application m-line over SCTP, lacks ICE credentials or a
  // SHA-256 fingerprint, or holds a malformed value.
  static Description parse(std::string_view sdp, Type type);

  // The SDP text, lines ending in CRLF.
  std::string generate() const;

  Type type = Type::offer;
  Role role = Role::actpass;
  std::string mid = "0";
  std::string iceUfrag;
  std::string icePwd;
  // Upper-case hexadecimal bytes separated by colons (the SDP form).
  std::string fingerprint;
  std::uint16_t sctpPort = defaultSctpPort;
  std::size_t maxMessageSize = defaultMaxMessageSize;
  // Each the value of one a=candidate line, starting with "candidate:".
  std::vector<std::string> candidates;
  std::uint64_t sessionId = 0;
};

}  // namespace kv::rtc
