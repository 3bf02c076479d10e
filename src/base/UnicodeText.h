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
// True when any code point is of general category Cc (control) or Cf (format),
// joiners included: the strict rule of formats that refuse them all.
bool hasControlOrFormat(std::string_view utf8);
// Control characters: general categories Cc (control) and Cf (format), except
// the zero-width non-joiner and joiner (U+200C, U+200D). Those two are part of
// the spelling: they keep Persian and Indic letters apart or together and join
// emoji sequences ("👩‍💻"). Bidirectional overrides, zero-width spaces, soft
// hyphens and byte-order marks count as control characters.
bool hasControlCharacters(std::string_view utf8);
// The text as one line without control characters, for text from elsewhere
// that is shown in one line (titles, names): each run of line breaks and tabs
// (line feed to carriage return, U+0085, U+2028, U+2029) becomes one space,
// and the other control characters are removed.
// "Rechnung\nMärz" becomes "Rechnung März".
std::string singleLine(std::string_view utf8);
// True when the text holds nothing to see: only white space and joiners.
bool isBlank(std::string_view utf8);
// Removes Unicode white space and line breaks (the White_Space property: tab,
// line feed to carriage return, U+0085, the space separators, U+2028, U+2029)
// at both ends; inner characters stay.
std::string trimWhitespace(std::string_view utf8);

}  // namespace kv::unicode
