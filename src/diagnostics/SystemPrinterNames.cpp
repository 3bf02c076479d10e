/*
 * Copies each destination name into a string of its own, because the array from libcups is freed
 * before the function returns.
 */
#include "diagnostics/SystemPrinterNames.h"

#include <cups/cups.h>

namespace kv {

std::vector<std::string> systemPrinterNames() {
  cups_dest_t* dests = nullptr;
  int count = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    std::string name = dests[i].name;
    // The instance is null for a plain queue.
    if (dests[i].instance) name += std::string("/") + dests[i].instance;
    names.push_back(std::move(name));
  }
  cupsFreeDests(count, dests);
  return names;
}

}  // namespace kv
