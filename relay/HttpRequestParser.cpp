/*
 * Turns the raw head into an HttpHead, or into the status and text of a refusal. It works in
 * order: request line, path decoding, header fields, then the fields that decide body length,
 * keep-alive and the 100-continue reply. The first fault ends parsing, so a caller never sees a
 * half-read request. Views into the input are copied into strings before returning.
 */
#include "relay/HttpRequestParser.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "base/Url.h"
#include "relay/RelayTexts.h"

namespace kv::relay {

namespace {

// The cast matters: std::isalnum is undefined for negative values, which bytes above 0x7f give
// where char is signed.
bool isTokenChar(char c) {
  if (std::isalnum(static_cast<unsigned char>(c))) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string_view trimOws(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Fields whose repetition would make the request ambiguous (length, the
// bearer token, the signature headers).
bool mustBeSingle(const std::string& name) {
  // The last test is a prefix match, so it covers every field whose name begins with x-kv-.
  return name == "content-length" || name == "transfer-encoding" || name == "authorization" ||
         name == "host" || name.rfind("x-kv-", 0) == 0;
}

HttpHeadError bad() {
  return {400, texts::badRequest};
}

}  // namespace

std::variant<HttpHead, HttpHeadError> HttpRequestParser::parse(std::string_view head) {
  HttpHead result;
  HttpRequest& request = result.request;

  auto lineEnd = head.find("\r\n");
  std::string_view requestLine = head.substr(0, lineEnd);
  std::string_view rest =
      lineEnd == std::string_view::npos ? std::string_view{} : head.substr(lineEnd + 2);

  // METHOD SP request-target SP HTTP-version
  auto firstSpace = requestLine.find(' ');
  // Splitting at the outermost spaces leaves extra ones inside the target, where the check below
  // refuses them: "GET /a b HTTP/1.1" yields the target "/a b".
  auto lastSpace = requestLine.rfind(' ');
  if (firstSpace == std::string_view::npos || firstSpace == lastSpace) return bad();
  std::string_view method = requestLine.substr(0, firstSpace);
  std::string_view target = requestLine.substr(firstSpace + 1, lastSpace - firstSpace - 1);
  std::string_view version = requestLine.substr(lastSpace + 1);
  if (method.empty() || !std::all_of(method.begin(), method.end(), isTokenChar)) return bad();
  if (target.empty() || target.front() != '/') return bad();
  for (char c : target) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return bad();
  }
  bool http10;
  if (version == "HTTP/1.1") {
    http10 = false;
  } else if (version == "HTTP/1.0") {
    http10 = true;
  } else if (version.rfind("HTTP/", 0) == 0) {
    return HttpHeadError{505, texts::badRequest};
  } else {
    return bad();
  }

  request.method = std::string(method);
  request.target = std::string(target);
  // The query is cut off before decoding, so an encoded question mark (%3F) stays part of the
  // path.
  request.rawPath = std::string(target.substr(0, target.find('?')));
  auto decoded = percentDecodePath(request.rawPath);
  if (!decoded) return bad();
  request.path = std::move(*decoded);

  while (!rest.empty()) {
    auto end = rest.find("\r\n");
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 2);
    if (line.empty()) return bad();
    // Obsolete line folding is refused (RFC 9112 5.2).
    if (line.front() == ' ' || line.front() == '\t') return bad();
    auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return bad();
    std::string_view name = line.substr(0, colon);
    // A space is not a token character, so "Host : x" is refused instead of being stored under an
    // altered name.
    if (!std::all_of(name.begin(), name.end(), isTokenChar)) return bad();
    std::string_view value = trimOws(line.substr(colon + 1));
    for (char c : value) {
      // Tabs may stand inside a value, but a lone CR or LF may not, as it could pass for a line
      // break elsewhere.
      if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f) return bad();
    }
    std::string key = lower(name);
    // Keys are lowered first, so "Accept: a" and "accept: b" meet in one slot and become "a, b".
    auto [slot, inserted] = request.headers.try_emplace(key, value);
    if (!inserted) {
      if (mustBeSingle(key)) return bad();
      slot->second += ", ";
      slot->second += value;
    }
  }

  // Chunked bodies are not read, so the field's mere presence is refused, even beside a
  // content-length.
  if (request.header("transfer-encoding")) return HttpHeadError{411, texts::lengthRequired};
  if (const auto* length = request.header("content-length")) {
    const char* begin = length->data();
    const char* end = begin + length->size();
    // Signs, inner spaces and lists such as "5, 5" fail here with 400.
    if (length->empty() || !std::all_of(begin, end, [](char c) { return c >= '0' && c <= '9'; }))
      return bad();
    auto [ptr, ec] = std::from_chars(begin, end, result.contentLength);
    // Only digits get this far, so the remaining failure is a number too large for size_t,
    // answered as an oversized body.
    if (ec != std::errc() || ptr != end) return HttpHeadError{413, texts::bodyTooLarge};
  }

  std::string connection = lower(request.header("connection") ? *request.header("connection") : "");
  if (http10) {
    // HTTP/1.0 closes unless asked to stay open; HTTP/1.1 stays open unless told to close.
    request.keepAlive = connection.find("keep-alive") != std::string::npos;
  } else {
    request.keepAlive = connection.find("close") == std::string::npos;
  }
  if (const auto* expect = request.header("expect")) {
    if (lower(*expect) != "100-continue") return HttpHeadError{417, texts::badRequest};
    // An HTTP/1.0 client may send the field, but gets no interim reply.
    result.expectContinue = !http10;
  }
  return result;
}

}  // namespace kv::relay
