// UUIDs as the program writes them: 36 characters, 8-4-4-4-12 hexadecimal digits.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kv {

class Uuid {
 public:
  Uuid() = default;  // the nil UUID
  explicit Uuid(std::array<std::uint8_t, 16> bytes) : bytes_(bytes) {}

  // Accepts either case.
  static std::optional<Uuid> parse(std::string_view text);
  // A new random (version 4) id.
  static Uuid random();

  std::string lower() const;
  std::string upper() const;
  const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }

  friend bool operator==(const Uuid&, const Uuid&) = default;
  friend auto operator<=>(const Uuid&, const Uuid&) = default;

 private:
  std::array<std::uint8_t, 16> bytes_{};
};

// True when text is a UUID (either case).
bool isUuid(std::string_view text);
// True when text is a UUID in the canonical lower-case form; this is the check
// every id passes before it names a file or a path piece.
bool isCanonicalUuid(std::string_view text);

}  // namespace kv
