/*
 * Trims a name first and checks only what is left, so 130 spaces around a short name do not count
 * against the limit.
 */
#include "records/PrinterDisplayName.h"

#include "base/UnicodeText.h"
#include "records/TransferError.h"

namespace kv::PrinterDisplayName {

std::string validate(std::string_view name) {
  std::string trimmed = unicode::trimWhitespace(name);
  if (unicode::isBlank(trimmed) || unicode::hasControlCharacters(trimmed) ||
      unicode::countGraphemes(trimmed) > maxCharacters)
    throw TransferError(TransferText::invalidDisplayName);
  return trimmed;
}

}  // namespace kv::PrinterDisplayName
