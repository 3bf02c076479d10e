#include "records/RelayAddress.h"

#include "base/Url.h"
#include "records/TransferError.h"

namespace kv::RelayAddress {

void validate(std::string_view text) {
  auto refuse = [] { throw TransferError(TransferText::relayNeedsHttps); };
  auto url = Url::parse(text);
  if (!url) refuse();
  // An empty user info ("https://@host") counts as one: nothing may stand before the host.
  if (url->userInfo || url->query || url->fragment) refuse();
  if (!url->path.empty() && url->path != "/") refuse();
  if (!url->hasAuthority || url->host.empty()) refuse();
  if (url->scheme == "https") return;
  if (url->scheme == "http" &&
      (url->host == "localhost" || url->host == "127.0.0.1" || url->host == "::1"))
    return;
  refuse();
}

}  // namespace kv::RelayAddress
