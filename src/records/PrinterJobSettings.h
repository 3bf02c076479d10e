// The contract for passing a job's IPP job attributes from the peer to the
// host's printer: which attributes may travel, the job template that carries
// them, and the print options made from an incoming request.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "base/Bytes.h"
#include "records/IPPMessage.h"
#include "records/PrintOptions.h"
#include "records/PrinterCapability.h"

namespace kv::PrinterJobSettings {

// The job attributes that may travel in a template (the printer bridge admits
// the same list).
inline constexpr std::array<std::string_view, 15> names = {"copies",
                                                           "sides",
                                                           "media",
                                                           "media-col",
                                                           "media-source",
                                                           "media-type",
                                                           "print-color-mode",
                                                           "print-quality",
                                                           "printer-resolution",
                                                           "output-bin",
                                                           "finishings",
                                                           "finishings-col",
                                                           "print-scaling",
                                                           "print-content-optimize",
                                                           "print-rendering-intent"};
// The four that a host of any settings version accepts.
inline constexpr std::array<std::string_view, 4> basic = {"copies", "sides", "media",
                                                          "print-color-mode"};
inline constexpr std::size_t maxTemplateSize = 4096;

// The admitted job attributes of message as a canonical template, or nullopt
// when there are none. Throws IPPError malformed for unbalanced, too deep or
// valued collection markers; TransferError when the template would be too big.
std::optional<Bytes> makeTemplate(const IPPMessage& message);
// Throws unless bytes are a template in exactly the canonical form.
void validate(ByteView bytes);
// Throws when the template contradicts the basic fields of options.
void validateConsistency(ByteView bytes, const PrintOptions& options);
// The options of an incoming Print-Job or Create-Job request, checked against
// the host's capability when there is one.
PrintOptions options(const IPPMessage& request, const std::optional<PrinterCapability>& capability);

}  // namespace kv::PrinterJobSettings
