// A failure of the exchange itself: no connection, a time-out, a failed name
// lookup, a lost connection. code is the URL-loading code the fall-over rule
// reads (-1001 time-out, -1003 host not found, -1004 cannot connect, -1005
// connection lost, -1006 name lookup failed, -1009 offline, -1200 secure
// connection failed, -999 cancelled, -1000 bad URL, -1 anything else).
#pragma once

#include <stdexcept>
#include <string>

namespace kv {

struct NetworkError : std::runtime_error {
  NetworkError(int code, int curlCode);

  // The code for a libcurl result; osError is the socket's errno when known.
  static int codeFor(int curlCode, long osError);

  int code;      // URL-loading code
  int curlCode;  // CURLcode, for diagnostics
};

}  // namespace kv
