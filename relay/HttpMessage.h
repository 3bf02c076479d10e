// The HTTP/1.1 request and reply as the relay's handlers see them.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

namespace kv::relay {

struct HttpRequest {
  std::string method;
  std::string target;                          // as received: path plus optional query
  std::string rawPath;                         // target without the query, still percent-encoded
  std::string path;                            // rawPath percent-decoded
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  bool keepAlive = true;
  // The client's address as the connection limits count it (an IPv6 client by
  // its /64).
  std::string peerAddress;

  // nullptr when absent.
  const std::string* header(const std::string& lowerName) const;
};

struct HttpResponse {
  int status = 200;
  std::string contentType = "application/json";
  std::string body;
  // Sent instead of body when set: bytes held elsewhere, not copied.
  std::shared_ptr<const std::string> sharedBody;
  // Close the connection without sending anything (fault injection).
  bool drop = false;

  const std::string& bytes() const { return sharedBody ? *sharedBody : body; }

  static HttpResponse json(int status, std::string body);
  static HttpResponse error(int status, const std::string& germanText);
  static HttpResponse binary(std::string bytes);
  static HttpResponse binary(std::shared_ptr<const std::string> bytes);
  static HttpResponse dropped();
};

// Reason phrase for the status line.
const char* reasonPhrase(int status);

}  // namespace kv::relay
