// The relay's reading of request heads and signed requests: any bytes from the
// network must end in a request or a clear refusal, never in a crash.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/Url.h"
#include "relay/HttpRequestParser.h"
#include "relay/RequestVerifier.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto end = text.find("\r\n\r\n");
  std::string head = text.substr(0, end);
  auto parsed = kv::relay::HttpRequestParser::parse(head);
  if (auto* request = std::get_if<kv::relay::HttpHead>(&parsed)) {
    request->request.body = end == std::string::npos ? "" : text.substr(end + 4);
    static kv::relay::RequestVerifier verifier(300, 1000);
    verifier.verify(request->request, 1.7e9);
  }
  kv::percentDecodePath(text);
  return 0;
}
