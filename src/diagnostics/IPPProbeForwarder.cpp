/*
 * Performs one blocking HTTP POST with libcurl and returns status and body. Two callbacks share a
 * Transfer record with the calling function: one collects the reply and stops it at the limit, the
 * other polls the cancel token. After the transfer the record is consulted before curl's own
 * result, so that an oversized reply gets its own error text.
 */
#include "diagnostics/IPPProbeForwarder.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "records/IPPError.h"

namespace kv {
namespace {

struct Transfer {
  Bytes body;
  bool overflow = false;
  CancelToken cancel;
};

std::size_t receive(char* data, std::size_t size, std::size_t count, void* context) {
  auto* transfer = static_cast<Transfer*>(context);
  std::size_t length = size * count;
  // A reply of exactly 2097152 bytes still passes; one more byte sets the flag. Returning less
  // than length makes curl fail the transfer.
  if (transfer->body.size() + length > IPPProbeForwarder::replyLimit) {
    transfer->overflow = true;
    return 0;  // ends the transfer before the memory grows further
  }
  transfer->body.insert(transfer->body.end(), data, data + length);
  return length;
}

int progress(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // A nonzero result makes curl abort, which is how a cancelled token ends a transfer that is
  // waiting for data.
  return static_cast<Transfer*>(context)->cancel.cancelled() ? 1 : 0;
}

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

IPPProbeForwarder::Reply IPPProbeForwarder::post(const std::string& url, ByteView body,
                                                 std::chrono::milliseconds timeout,
                                                 CancelToken cancel) {
  static std::once_flag initialised;
  // Calls may run on several worker threads at once, so the global set-up of libcurl is done once
  // and the others wait for it.
  std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
  if (!handle) throw IPPError::http(curl_easy_strerror(CURLE_OUT_OF_MEMORY));
  std::unique_ptr<curl_slist, ListDeleter> headers;
  for (const char* line : {"Content-Type: application/ipp", "Expect:"}) {
    curl_slist* grown = curl_slist_append(headers.get(), line);
    if (!grown) throw IPPError::http(curl_easy_strerror(CURLE_OUT_OF_MEMORY));
    // A failed append leaves the old list owned by the pointer. After a successful one the
    // returned head may be the pointer already held, so it is released before reset(), which would
    // otherwise free the list just extended.
    headers.release();
    headers.reset(grown);
  }

  Transfer transfer{{}, false, cancel};
  char errorText[CURL_ERROR_SIZE] = {};
  CURL* easy = handle.get();
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_PROXY, "");  // never a proxy, whatever the environment says
  curl_easy_setopt(easy, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
  // Keeps curl from using signals for timeouts, which would disturb a process with several
  // threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(easy, CURLOPT_POST, 1L);
  // The size is given explicitly because an IPP body is binary and may contain zero bytes, where
  // curl would otherwise stop counting.
  curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  // curl keeps this pointer without copying, so the caller's bytes must stay in place until the
  // transfer returns.
  curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &receive);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
  // The progress callback is not called while this option has its default value, and cancelling
  // would then have no effect.
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &progress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &transfer);

  CURLcode result = curl_easy_perform(easy);
  // Tested first, since the refused write also makes result an error and would be reported with
  // curl's text.
  if (transfer.overflow) throw IPPError::http(notIppText);
  if (result != CURLE_OK)
    throw IPPError::http(errorText[0] ? errorText : curl_easy_strerror(result));
  Reply reply;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &reply.status);
  reply.body = std::move(transfer.body);
  return reply;
}

}  // namespace kv
