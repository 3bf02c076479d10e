// Strict Base64 (standard alphabet, "=" padding, no white space; the empty text
// is valid) and base64url (no padding), plus hexadecimal.
#pragma once

#include <optional>

#include "base/Bytes.h"

namespace kv {

std::string base64Encode(ByteView bytes);
// nullopt for anything that is not canonical padded standard Base64.
std::optional<Bytes> base64Decode(std::string_view text);

std::string base64UrlEncode(ByteView bytes);  // unpadded
std::optional<Bytes> base64UrlDecode(std::string_view text);

std::string hexEncode(ByteView bytes);                  // lower case
std::optional<Bytes> hexDecode(std::string_view text);  // either case, even length

}  // namespace kv
