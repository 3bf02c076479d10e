// The transport probe's dummy document: a PDF header that says what it is,
// then zero bytes up to the payload size. Made with one small write and one
// change of the file's length, whatever the size.
//
//   ProbeDocument::create(folder / ProbeDocument::fileName, 5 * 1048576);
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace kv::ProbeDocument {

inline constexpr const char* fileName = "test.pdf";
// 44 bytes: the PDF version line and a line no printer should ever act on.
inline constexpr std::string_view header = "%PDF-1.7\nTRANSPORT DIAGNOSTIC - NEVER PRINT\n";

// Creates (or truncates) the file with mode 0600, never through a symbolic
// link, writes the header and sets the length to size (at least the header's).
// Throws std::system_error.
void create(const std::filesystem::path& file, std::int64_t size);

}  // namespace kv::ProbeDocument
