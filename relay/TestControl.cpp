/*
 * Answers the relay's control requests and supplies the faults they inject. Rules posted to handle
 * wait in rules_ until fault has used them up or a DELETE clears them; both methods take mutex_
 * around that list. Log reading and job expiry go straight to the log and service held by
 * reference, so both must outlive this object.
 */
#include "relay/TestControl.h"

#include <nlohmann/json.hpp>

#include "relay/RelayTexts.h"

namespace kv::relay {

using nlohmann::json;

TestControl::TestControl(RelayService& service, RequestLog& log) : service_(service), log_(log) {}

bool TestControl::isControlPath(const std::string& path) {
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  return path.rfind("/test-control/", 0) == 0;
}

HttpResponse TestControl::handle(const HttpRequest& request) {
  // An empty body counts as {}, so requests without one pass the object check; malformed JSON
  // gives a discarded value instead of an exception.
  json body = json::parse(request.body.empty() ? "{}" : request.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) return HttpResponse::error(400, texts::invalidRecord);

  if (request.path == "/test-control/log" && request.method == "GET") {
    HttpResponse response = HttpResponse::json(200, log_.text());
    response.contentType = "text/plain; charset=utf-8";
    return response;
  }
  if (request.path == "/test-control/faults" && request.method == "DELETE") {
    std::lock_guard lock(mutex_);
    rules_.clear();
    return HttpResponse::json(200, R"({"ok":true})");
  }
  if (request.path == "/test-control/faults" && request.method == "POST") {
    Rule rule;
    try {
      rule.method = body.value("method", "");
      rule.path = body.value("path", "");
      rule.status = body.value("status", 503);
      rule.drop = body.value("drop", false);
      rule.remaining = body.value("count", 1);
      if (body.contains("body")) rule.body = body["body"].get<std::string>();
    } catch (const json::exception&) {
      return HttpResponse::error(400, texts::invalidRecord);
    }
    // A count below 1 would never reach zero in fault's countdown. A dropped connection sends no
    // status, so its range is not checked.
    if (rule.remaining < 1 || (!rule.drop && (rule.status < 200 || rule.status > 599)))
      return HttpResponse::error(400, texts::invalidRecord);
    std::lock_guard lock(mutex_);
    rules_.push_back(rule);
    return HttpResponse::json(200, R"({"ok":true})");
  }
  if (request.path == "/test-control/expire" && request.method == "POST") {
    if (!body.contains("room") || !body["room"].is_string() || !body.contains("job") ||
        !body["job"].is_string())
      return HttpResponse::error(400, texts::invalidRecord);
    if (!service_.expireJob(body["room"].get<std::string>(), body["job"].get<std::string>()))
      return HttpResponse::error(404, texts::jobNotFound);
    return HttpResponse::json(200, R"({"ok":true})");
  }
  return HttpResponse::error(404, texts::unknownPath);
}

std::optional<HttpResponse> TestControl::fault(const HttpRequest& request) {
  std::lock_guard lock(mutex_);
  for (auto it = rules_.begin(); it != rules_.end(); ++it) {
    if (!it->method.empty() && it->method != request.method) continue;
    // An empty path is found in every string, so a rule posted without one matches any path.
    if (request.path.find(it->path) == std::string::npos) continue;
    HttpResponse response = it->drop   ? HttpResponse::dropped()
                            : it->body ? HttpResponse::json(it->status, *it->body)
                                       : HttpResponse::error(it->status, texts::injectedFault);
    // With count 2, two matching requests get the reply and the second removes the rule. Erasing
    // invalidates the iterator, so the reply is built first.
    if (--it->remaining == 0) rules_.erase(it);
    return response;
  }
  return std::nullopt;
}

}  // namespace kv::relay
