// The IPP probe's one way out: posts an IPP request to the target printer
// endpoint over plain HTTP with libcurl and returns the reply. Ephemeral (a
// fresh handle per request: no cookies, no .netrc, no stored credentials), no
// proxy whatever the environment says, no redirects followed, no "Expect:"
// header, the reply capped while it arrives.
//
//   auto reply = IPPProbeForwarder::post(url, request, {}, token);  // blocking
//   if (reply.status == 200) use(reply.body);
#pragma once

#include <chrono>
#include <string>

#include "base/Bytes.h"
#include "base/Runtime.h"

namespace kv {

class IPPProbeForwarder {
 public:
  struct Reply {
    long status = 0;
    Bytes body;
  };

  // Largest reply taken; the next byte ends the transfer.
  static constexpr std::size_t replyLimit = 2097152;
  static constexpr const char* notIppText = "Ziel-Drucksystem antwortet nicht mit IPP.";

  // Blocking; run it on the worker pool. Throws IPPError http with curl's text
  // when the exchange fails (cancel ends it too), and with notIppText for a
  // reply over replyLimit. Any HTTP status is returned, 3xx included.
  static Reply post(const std::string& url, ByteView body, std::chrono::milliseconds timeout,
                    CancelToken cancel);
};

}  // namespace kv
