// Patches the PPD that the system's generator made for a peer's queue so that
// the print dialog starts with the host printer's own defaults for two-sided
// printing, colour and paper size. Pure: no state, no files.
#pragma once

#include <cstddef>
#include <string_view>

#include "base/Bytes.h"
#include "records/PrinterAttributes.h"

namespace kv::NativePrinterDescription {

inline constexpr std::size_t maxSize = 4194304;
// Every PPD of the generator carries this line; a PPD without it came from
// somewhere else.
inline constexpr std::string_view generatorMarker = "*PCFileName: \"drvless.ppd\"";

// Rewrites *DefaultDuplex, *DefaultColorModel, *DefaultPageSize and
// *DefaultPageRegion after attributes' sides-default, print-color-mode-default
// and media-default. The output keeps the input's encoding (UTF-8 when the
// whole input is UTF-8, else ISO Latin-1) and every line ending.
//
// The generator's output is shaped by attributes that come from the other
// computer, so a PPD that names a program (filters other than the generator's
// own, pre-filters, Foomatic command lines, icon paths) or holds a control
// character inside a quoted value is refused as well. These checks read lines
// as CUPS does (CR, LF and CR LF end a line); Ctrl-Z, which CUPS drops, is
// refused anywhere. Throws TransferError.
Bytes prepare(ByteView ppd, const PrinterAttributes& attributes);

}  // namespace kv::NativePrinterDescription
