/*
 * Turns a failed libcurl exchange into an exception that carries a URL-loading code, the raw curl
 * result and a readable text. The two halves are linked only by the number: codeFor picks it, and
 * the constructor takes it as given and looks up the text. A code added to codeFor needs its own
 * case in textFor too, or it shows the general network text.
 */
#include "transport/NetworkError.h"

#include <curl/curl.h>

#include <cerrno>

#include "transport/RelayTexts.h"

namespace kv {
namespace {

const char* textFor(int code) {
  switch (code) {
    case -1001:
      return RelayText::timedOut;
    case -1003:
      return RelayText::hostNotFound;
    case -1004:
      return RelayText::cannotConnect;
    case -1005:
      return RelayText::connectionLost;
    case -1006:
      return RelayText::lookupFailed;
    case -1009:
      return RelayText::offline;
    case -1200:
      return RelayText::secureConnectionFailed;
    case -999:
      return RelayText::cancelled;
    case -1000:
      return RelayText::badUrl;
    default:
      return RelayText::networkFailure;
  }
}

}  // namespace

// Code -1001 gives the time-out text followed by " (-1001)"; -1 and unlisted codes get the default
// text but keep their number in it.
NetworkError::NetworkError(int code, int curlCode)
    : std::runtime_error(std::string(textFor(code)) + " (" + std::to_string(code) + ")"),
      code(code),
      curlCode(curlCode) {}

int NetworkError::codeFor(int curlCode, long osError) {
  switch (static_cast<CURLcode>(curlCode)) {
    case CURLE_OPERATION_TIMEDOUT:
      return -1001;
    case CURLE_COULDNT_RESOLVE_HOST:
      return -1003;
    case CURLE_COULDNT_RESOLVE_PROXY:
      return -1006;
    // osError counts only here: ENETUNREACH gives -1009, while ECONNREFUSED or an unknown 0 gives
    // -1004.
    case CURLE_COULDNT_CONNECT:
      // No route at all: the computer is not on a network.
      if (osError == ENETUNREACH || osError == ENETDOWN) return -1009;
      return -1004;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return -1005;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return -1200;
    case CURLE_ABORTED_BY_CALLBACK:
      return -999;
    case CURLE_URL_MALFORMAT:
      return -1000;
    default:
      return -1;
  }
}

}  // namespace kv
