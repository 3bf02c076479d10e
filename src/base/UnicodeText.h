// Unicode text rules over ICU: user-perceived characters (grapheme clusters),
// general categories and white space. Text that is not well-formed UTF-8 is
// repaired (U+FFFD) before any of these rules look at it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kv::unicode {

// Number of extended grapheme clusters ("characters" as a person counts them).
std::size_t countGraphemes(std::string_view utf8);
// The first maxGraphemes grapheme clusters.
std::string cutGraphemes(std::string_view utf8, std::size_t maxGraphemes);
// True when any code point is of general category Cc (control) or Cf (format).
bool hasControlOrFormat(std::string_view utf8);
// The text without its Cc and Cf code points.
std::string removeControlAndFormat(std::string_view utf8);
// Removes Unicode white space and line breaks (the White_Space property: tab,
// line feed to carriage return, U+0085, the space separators, U+2028, U+2029)
// at both ends; inner characters stay.
std::string trimWhitespace(std::string_view utf8);

}  // namespace kv::unicode
