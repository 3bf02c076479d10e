// The one rule for a name that a user gives or that travels to the other
// computer: share and printer names and the sender's names in a manifest.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kv::PrinterDisplayName {

// User-perceived characters (grapheme clusters), not bytes.
inline constexpr std::size_t maxCharacters = 120;

// Trims white space and line breaks at both ends; the rest must hold 1 to 120
// characters, something to see (not only joiners) and no control character
// (unicode::hasControlCharacters: Cc and Cf but the joiners). Returns the trimmed
// name, which is what the caller stores; throws TransferError otherwise.
std::string validate(std::string_view name);

}  // namespace kv::PrinterDisplayName
