// UTF-8 text: checks, repair and cutting on boundaries.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kv::utf8 {

bool isValid(std::string_view text);
// Replaces every ill-formed sequence with U+FFFD.
std::string repair(std::string_view text);
// The longest prefix of at most maxBytes bytes that ends on a code-point boundary.
std::string_view cutBytes(std::string_view text, std::size_t maxBytes);
// The first maxCodePoints code points.
std::string_view cutCodePoints(std::string_view text, std::size_t maxCodePoints);
std::size_t countCodePoints(std::string_view text);

}  // namespace kv::utf8
