// The test-control interface, present only with --test-control on a loopback
// address: the request log, injected faults (a status or a dropped connection
// for the next N matching requests) and letting a job's transfer expire.
//
//   GET    /test-control/log       the request log as text
//   POST   /test-control/faults    {"method":"PUT","path":"/signal/","status":503,
//                                   "drop":false,"count":1}  (method optional;
//                                   path matches as a substring of the decoded path;
//                                   an optional "body" text is sent as the JSON
//                                   reply in place of the error)
//   DELETE /test-control/faults    clears all faults
//   POST   /test-control/expire    {"room":ROOM,"job":JOB}
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "relay/HttpMessage.h"
#include "relay/RelayService.h"
#include "relay/RequestLog.h"

namespace kv::relay {

class TestControl {
 public:
  TestControl(RelayService& service, RequestLog& log);

  static bool isControlPath(const std::string& path);
  HttpResponse handle(const HttpRequest& request);
  // The injected reply for this request, when a fault rule matches it.
  std::optional<HttpResponse> fault(const HttpRequest& request);

 private:
  struct Rule {
    std::string method;  // empty: any
    std::string path;    // substring of the decoded path
    int status = 503;
    bool drop = false;
    std::optional<std::string> body;  // the reply's body in place of the error
    int remaining = 1;
  };

  RelayService& service_;
  RequestLog& log_;
  std::mutex mutex_;
  std::vector<Rule> rules_;
};

}  // namespace kv::relay
