// Unicode text rules over ICU: user-perceived characters (grapheme clusters),
// general categories and white space.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kv::unicode {

// Number of grapheme clusters ("characters" as a person counts them).
std::size_t countGraphemes(std::string_view utf8);
// The first maxGraphemes grapheme clusters.
std::string cutGraphemes(std::string_view utf8, std::size_t maxGraphemes);
// True when any code point is of general category Cc (control) or Cf (format).
bool hasControlOrFormat(std::string_view utf8);
// Removes Unicode white space and line breaks at both ends.
std::string trimWhitespace(std::string_view utf8);

}  // namespace kv::unicode
