/*
 * Looks up request headers and builds the replies that handlers return. The factories start from
 * the defaults of HttpResponse, status 200 and JSON, and change only what differs. The server
 * later turns the result into a status line, with its phrase from here, and a body.
 */
#include "relay/HttpMessage.h"

#include <nlohmann/json.hpp>

namespace kv::relay {

// The match is exact, so a name with capitals finds nothing. The pointer refers into headers and
// lasts only as long as that entry.
const std::string* HttpRequest::header(const std::string& lowerName) const {
  auto found = headers.find(lowerName);
  return found == headers.end() ? nullptr : &found->second;
}

HttpResponse HttpResponse::json(int status, std::string body) {
  HttpResponse response;
  response.status = status;
  response.body = std::move(body);
  return response;
}

// Dumping through the JSON library escapes quotes and control characters in the text; it throws if
// the text is not valid UTF-8.
HttpResponse HttpResponse::error(int status, const std::string& germanText) {
  return json(status, nlohmann::json{{"error", germanText}}.dump());
}

HttpResponse HttpResponse::binary(std::string bytes) {
  HttpResponse response;
  response.contentType = "application/octet-stream";
  response.body = std::move(bytes);
  return response;
}

// Shares ownership, so the bytes outlive the reply being written even if their holder lets go;
// bytes() prefers them over body.
HttpResponse HttpResponse::binary(std::shared_ptr<const std::string> bytes) {
  HttpResponse response;
  response.contentType = "application/octet-stream";
  response.sharedBody = std::move(bytes);
  return response;
}

HttpResponse HttpResponse::dropped() {
  HttpResponse response;
  response.drop = true;
  return response;
}

const char* reasonPhrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 413: return "Content Too Large";
    case 417: return "Expectation Failed";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    case 507: return "Insufficient Storage";
    default: return "Status";
  }
}

}  // namespace kv::relay
