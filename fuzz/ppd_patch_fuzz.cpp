// The PPD patcher over generated-looking input. The first byte picks the host
// printer's defaults; the rest is the PPD. Properties checked beyond "no
// crash": CUPS' own PPD reader finds no program in an accepted PPD nor in the
// patched result; an accepted PPD keeps its line count and every line that is
// not one of the four default lines, and patching the result again changes
// nothing.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "printing/NativePrinterDescription.h"
#include "records/TransferError.h"
#include "tests/fixtures/PpdProgramStatements.h"

using namespace kv;

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> result;
  std::size_t start = 0;
  for (auto end = text.find('\n'); end != std::string_view::npos; end = text.find('\n', start)) {
    result.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  result.push_back(text.substr(start));
  return result;
}

bool rewritable(std::string_view line) {
  for (auto start :
       {"*DefaultPageSize:", "*DefaultPageRegion:", "*DefaultDuplex:", "*DefaultColorModel:"}) {
    if (line.starts_with(start)) return true;
  }
  return false;
}

PrinterAttributes attributesFor(std::uint8_t choice) {
  static const char* const sides[] = {"one-sided", "two-sided-long-edge", "two-sided-short-edge",
                                      "auto"};
  static const char* const colors[] = {"color", "monochrome", "bi-level", "auto"};
  static const char* const media[] = {"iso_a4_210x297mm", "na_letter_8.5x11in", "auto",
                                      "om_x_0.5x0.5mm"};
  using Part = IPPMessage::Part;
  PrinterAttributes attributes;
  attributes.message.header = {2, 0, 0, 0, 0, 0, 0, 1};
  attributes.message.parts = {
      Part::delimiter(ipptag::printerGroup),
      Part::attribute(ipptag::keyword, "sides-default", sides[choice & 3]),
      Part::attribute(ipptag::keyword, "print-color-mode-default", colors[(choice >> 2) & 3]),
      Part::attribute(ipptag::keyword, "media-default", media[(choice >> 4) & 3])};
  return attributes;
}

}  // namespace

// libcups' PPD reader leaks a few strings on some refused files; that is not
// ours to find here.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:_ppdOpen\n";
}
extern "C" const char* __lsan_default_options() {
  return "print_suppressions=0";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  auto attributes = attributesFor(data[0]);
  ByteView ppd(data + 1, size - 1);
  Bytes patched;
  try {
    patched = NativePrinterDescription::prepare(ppd, attributes);
  } catch (const TransferError&) {
    return 0;
  }
  auto text = [](ByteView bytes) {
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  };
  check(test::ppdProgramStatements(text(ppd)).empty());
  check(test::ppdProgramStatements(text(patched)).empty());
  auto before = lines(std::string_view(reinterpret_cast<const char*>(ppd.data()), ppd.size()));
  auto after =
      lines(std::string_view(reinterpret_cast<const char*>(patched.data()), patched.size()));
  check(before.size() == after.size());
  for (std::size_t i = 0; i < before.size(); ++i) {
    check(before[i] == after[i] || (rewritable(before[i]) && rewritable(after[i])));
  }
  try {
    check(NativePrinterDescription::prepare(patched, attributes) == patched);
  } catch (const TransferError&) {
  }
  return 0;
}
