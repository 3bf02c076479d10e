#include "app/PrinterListing.h"

#include <exception>
#include <string>

#include "app/AppText.h"
#include "app/ProcessEnd.h"
#include "base/ProcessArguments.h"
#include "printing/LocalPrinter.h"

namespace kv::PrinterListing {

int write(std::FILE* out, std::FILE* err) {
  std::string text;
  try {
    Json list = Json::array();
    for (const auto& printer : LocalPrinter::read()) list.push_back(printer.toJson());
    // Objects keep their keys sorted; one member per line.
    text = list.dump(2, ' ', false, Json::error_handler_t::replace);
  } catch (const std::exception& failure) {
    std::fprintf(err, "%s\n", failure.what());
    return 1;
  }
  // A listing that did not reach its reader (a full disk, a closed pipe) is a
  // failure, not a success.
  if (!writeThrough(out, text) || !writeThrough(out, "\n")) {
    reportUnwritten(err, AppText::listingNotWritten);
    return 1;
  }
  return 0;
}

void runIfRequested() {
  if (!hasProcessArgument(option)) return;
  endProcess(write(stdout, stderr));
}

}  // namespace kv::PrinterListing
