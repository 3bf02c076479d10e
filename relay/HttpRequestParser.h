// Reads the head of an HTTP/1.1 request (request line and header fields) as it
// arrives from the network. Outside input: every fault is a clear refusal, never
// a guess.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "relay/HttpMessage.h"

namespace kv::relay {

struct HttpHead {
  HttpRequest request;  // without body
  std::size_t contentLength = 0;
  bool expectContinue = false;
};

struct HttpHeadError {
  int status;        // 400, 411, 431, 501, 505
  std::string text;  // German text for the error reply
};

class HttpRequestParser {
 public:
  // head: everything before the empty line that ends the header block (the
  // final CRLF CRLF excluded).
  static std::variant<HttpHead, HttpHeadError> parse(std::string_view head);
};

}  // namespace kv::relay
