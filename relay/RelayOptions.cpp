/*
 * Turns command-line arguments into a RelayOptions whose values have been checked, and reports bad
 * input by throwing std::invalid_argument. RelayOptions::parse walks the arguments once from left
 * to right and hands each value to a small converter that checks form and range. Rules that
 * involve two settings run after the walk, on the final values, so the order of the options does
 * not affect them. Enrolment tokens from the command line and from files pass the same check and
 * end up in one list.
 */
#include "relay/RelayOptions.h"

#include <charconv>
#include <cmath>
#include <fstream>
#include <stdexcept>

#include <asio/ip/address.hpp>

namespace kv::relay {

namespace {

// Strips both ends only; text of nothing but whitespace becomes empty. Including \r lets token
// files with CRLF line ends work, since checkToken() would refuse the \r that getline leaves
// behind.
std::string trim(const std::string& text) {
  auto begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return {};
  auto end = text.find_last_not_of(" \t\r\n");
  return text.substr(begin, end - begin + 1);
}

// Throws on a bad token and returns nothing otherwise. Length counts bytes, with 32 and 256 both
// allowed, and the messages leave the token itself out.
void checkToken(const std::string& token) {
  // The same bounds as the client's provisioning of enrolment tokens.
  if (token.size() < 32 || token.size() > 256)
    throw std::invalid_argument("enrolment tokens must have 32 to 256 characters");
  for (char c : token) {
    // Where char is signed, a byte from 0x80 up would be negative and count as a control character
    // without the cast; with it, such bytes pass.
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f)
      throw std::invalid_argument("enrolment tokens must not contain spaces or control characters");
  }
}

// Accepts plain decimal digits filling the whole text. from_chars skips no leading space and takes
// no sign for an unsigned type, a value beyond 64 bits sets ec, and the ptr test catches
// leftovers: "12x" parses as 12 but stops at the x, so it is refused. Zero is valid here;
// positive() is for options where it is not.
std::uint64_t number(const std::string& option, const std::string& text) {
  std::uint64_t value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || ptr != text.data() + text.size())
    throw std::invalid_argument(option + " needs a whole number");
  return value;
}

std::uint64_t positive(const std::string& option, const std::string& text) {
  auto value = number(option, text);
  if (value == 0) throw std::invalid_argument(option + " needs a number above 0");
  return value;
}

// Fractions are fine, so "1.5" gives 1.5.
double seconds(const std::string& option, const std::string& text) {
  try {
    std::size_t used = 0;
    double value = std::stod(text, &used);
    // stod stops at the first character it cannot use, so "5s" gives used 1 against a size of 2
    // and is refused. It also reads "inf" and "nan", which isfinite turns away.
    if (used == text.size() && std::isfinite(value) && value > 0) return value;
  } catch (const std::exception&) {
  }
  throw std::invalid_argument(option + " needs a positive number of seconds");
}

// Splits the text into host and port and writes to options only after both have passed, so a throw
// leaves options as it was.
void parseListen(const std::string& text, RelayOptions& options) {
  std::string host;
  std::string port;
  // Brackets keep the colons of an IPv6 address apart from the one before the port: in
  // "[::1]:8080" close is 4, the host is "::1" and the port text starts at index 6. The size test
  // must come before text[close + 1] is read.
  if (!text.empty() && text.front() == '[') {
    auto close = text.find(']');
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':')
      throw std::invalid_argument("--listen needs HOST:PORT");
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    auto colon = text.rfind(':');
    if (colon == std::string::npos) throw std::invalid_argument("--listen needs HOST:PORT");
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  asio::error_code ec;
  // Only parses the text and resolves no names, so "localhost" is refused.
  asio::ip::make_address(host, ec);
  if (ec) throw std::invalid_argument("--listen needs a numeric IP address");
  // Uses number() rather than positive() because port 0 is a valid request for a free port. The
  // range test has to precede the cast to 16 bits, which would turn 65536 into 0.
  auto value = number("--listen", port);
  if (value > 65535) throw std::invalid_argument("--listen port out of range");
  options.host = host;
  options.port = static_cast<std::uint16_t>(value);
}

}  // namespace

bool isLoopbackHost(const std::string& host) {
  asio::error_code ec;
  auto address = asio::ip::make_address(host, ec);
  // Text that is not a numeric address, a host name included, counts as not loopback.
  return !ec && address.is_loopback();
}

// One bad line rejects the whole file, while a file without tokens gives an empty list.
std::vector<std::string> readTokenFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::invalid_argument("cannot read the enrolment token file");
  std::vector<std::string> tokens;
  std::string line;
  while (std::getline(in, line)) {
    line = trim(line);
    // Tested after trimming, so indented comments are skipped too. A # later in a line starts no
    // comment: the space before it makes checkToken() refuse the line.
    if (line.empty() || line.front() == '#') continue;
    checkToken(line);
    tokens.push_back(line);
  }
  return tokens;
}

// The defaults quoted here are plain text, not taken from the option fields, so a changed default
// has to be changed here as well.
const char* RelayOptions::usage() {
  return "Usage: kestrovane-relay [OPTIONS]\n"
         "\n"
         "The relay server of Kestrovane: rooms of sealed records and blocks for\n"
         "two computers that share a printer.\n"
         "\n"
         "  --listen HOST:PORT              address to listen on (default 127.0.0.1:18770;\n"
         "                                  port 0 picks a free port)\n"
         "  --node NAME                     name in the health reply (default print1)\n"
         "  --enrollment-token TOKEN        a device enrolment token (repeatable)\n"
         "  --enrollment-token-file FILE    enrolment tokens, one per line\n"
         "  --tls-cert FILE --tls-key FILE  serve HTTPS with this PEM certificate chain and key\n"
         "  --log FILE                      append one line per request: METHOD PATH STATUS\n"
         "  --port-file FILE                write the port listened on to FILE\n"
         "  --test-control                  enable the test-control interface (loopback only)\n"
         "  --threads N                     worker threads (default: cores, at most 8)\n"
         "  --signal-ttl SECONDS            signal mailbox content lifetime (default 120)\n"
         "  --claim-ttl SECONDS             claim period of a new room (default 86400)\n"
         "  --job-ttl SECONDS               lifetime of a transfer not taken (default 86400)\n"
         "  --replay-window SECONDS         accepted clock difference of signed requests\n"
         "                                  (default 300)\n"
         "  --request-timeout SECONDS       time to read one request and answer it (default 60)\n"
         "  --idle-timeout SECONDS          time a connection may wait for a request's head\n"
         "                                  (default 30)\n"
         "  --max-rooms N                   rooms held at once (default 1000)\n"
         "  --max-jobs-per-room N           jobs held per room (default 64)\n"
         "  --max-room-bytes N              bytes held per room (default 1100 MiB)\n"
         "  --max-total-bytes N             bytes held in all (default 4 GiB)\n"
         "  --max-rooms-per-device N        rooms one device may have created and hold\n"
         "                                  (default 50)\n"
         "  --room-idle-ttl SECONDS         a claimed room without any call for this long is\n"
         "                                  removed (default 2592000, 30 days)\n"
         "  --max-connections N             open connections (default 1024; lowered to fit\n"
         "                                  the descriptor limit)\n"
         "  --max-connections-per-address N open connections from one address, IPv6 per /64\n"
         "                                  (default 32)\n"
         "  --max-body-memory N             bytes of request bodies held at once (default\n"
         "                                  256 MiB); a body that finds no room waits up to\n"
         "                                  2 s, then gets 503\n"
         "  --max-nonces N                  request nonces remembered in all (default 1000000)\n"
         "  --max-nonces-per-key N          ... for one device key (default 100000)\n"
         "  --help                          print this text\n"
         "\n"
         "When listening it prints one line \"RELAY_READY <base URL>\" on standard output.\n";
}

RelayOptions RelayOptions::parse(const std::vector<std::string>& arguments) {
  RelayOptions options;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& name = arguments[i];
    // Steps i on to the value, so the loop's own ++i then moves to the next option. name still
    // refers to the option itself, which keeps error messages right. The next argument is taken
    // whatever it looks like: "--node --log" sets the node name to "--log".
    auto value = [&]() -> const std::string& {
      if (i + 1 >= arguments.size()) throw std::invalid_argument(name + " needs a value");
      return arguments[++i];
    };
    if (name == "--listen") {
      parseListen(value(), options);
    } else if (name == "--node") {
      options.node = value();
      if (options.node.empty()) throw std::invalid_argument("--node needs a name");
    } else if (name == "--enrollment-token") {
      checkToken(value());
      // value() has already moved i, so arguments[i] is now the token just checked.
      options.enrollmentTokens.push_back(arguments[i]);
    } else if (name == "--enrollment-token-file") {
      for (auto& token : readTokenFile(value())) options.enrollmentTokens.push_back(token);
    } else if (name == "--tls-cert") {
      options.tlsCert = value();
    } else if (name == "--tls-key") {
      options.tlsKey = value();
    } else if (name == "--test-control") {
      // A bare flag: calling value() here would swallow the next option.
      options.testControl = true;
    } else if (name == "--log") {
      options.logFile = value();
    } else if (name == "--port-file") {
      options.portFile = value();
    } else if (name == "--threads") {
      options.threads = static_cast<unsigned>(number(name, value()));
    } else if (name == "--signal-ttl") {
      options.times.signalTtl = seconds(name, value());
    } else if (name == "--claim-ttl") {
      options.times.claimTtl = seconds(name, value());
    } else if (name == "--job-ttl") {
      options.times.jobTtl = seconds(name, value());
    } else if (name == "--replay-window") {
      // Whole seconds only: "0.5" is refused here, though the options read by seconds() take it.
      options.times.replayWindow = static_cast<std::int64_t>(number(name, value()));
    } else if (name == "--request-timeout") {
      options.times.requestTimeout = seconds(name, value());
    } else if (name == "--idle-timeout") {
      options.times.idleTimeout = seconds(name, value());
    } else if (name == "--max-rooms") {
      // number() lets 0 through for this limit and the next three; the limits read by positive()
      // refuse it.
      options.limits.maxRooms = number(name, value());
    } else if (name == "--max-jobs-per-room") {
      options.limits.maxJobsPerRoom = number(name, value());
    } else if (name == "--max-room-bytes") {
      options.limits.maxRoomBytes = number(name, value());
    } else if (name == "--max-total-bytes") {
      options.limits.maxTotalBytes = number(name, value());
    } else if (name == "--max-rooms-per-device") {
      options.limits.maxRoomsPerDevice = positive(name, value());
    } else if (name == "--room-idle-ttl") {
      options.times.roomIdleTtl = seconds(name, value());
    } else if (name == "--max-connections") {
      options.limits.maxConnections = positive(name, value());
    } else if (name == "--max-connections-per-address") {
      options.limits.maxConnectionsPerAddress = positive(name, value());
    } else if (name == "--max-body-memory") {
      options.limits.bodyMemory = positive(name, value());
    } else if (name == "--max-nonces") {
      options.limits.maxNonces = positive(name, value());
    } else if (name == "--max-nonces-per-key") {
      options.limits.maxNoncesPerKey = positive(name, value());
    } else {
      // Names are compared whole, so "--node=print1" ends up here, as does a stray argument.
      throw std::invalid_argument("unknown option " + name);
    }
  }
  // A body up to the largest allowed must be able to fit in the budget.
  if (options.limits.bodyMemory < options.limits.maxBody)
    throw std::invalid_argument("--max-body-memory must hold at least one 4 MiB body");
  // True when exactly one of the two was given; both or neither pass.
  if (options.tlsCert.has_value() != options.tlsKey.has_value())
    throw std::invalid_argument("--tls-cert and --tls-key go together");
  // The test-control interface is unauthenticated; it must never face a network.
  if (options.testControl && !isLoopbackHost(options.host))
    throw std::invalid_argument("--test-control is only allowed on a loopback address");
  return options;
}

}  // namespace kv::relay
