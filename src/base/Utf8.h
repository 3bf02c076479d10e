// UTF-8 text: checks, repair and cutting on boundaries.
//
// Ill-formed input counts and cuts the way its repaired form would: each
// maximal ill-formed subpart is one unit (one U+FFFD after repair).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kv::utf8 {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValid(std::string_view text);
// Replaces every maximal ill-formed subpart with U+FFFD.
std::string repair(std::string_view text);
// The longest prefix of at most maxBytes bytes that ends on a code-point boundary.
std::string_view cutBytes(std::string_view text, std::size_t maxBytes);
// The first maxCodePoints code points.
std::string_view cutCodePoints(std::string_view text, std::size_t maxCodePoints);
std::size_t countCodePoints(std::string_view text);

}  // namespace kv::utf8
