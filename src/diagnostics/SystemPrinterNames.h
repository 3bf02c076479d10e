// The printer names every program of this computer is offered: the CUPS
// destinations that libcups lists (instances as "queue/instance"), in its
// order. Blocking; libcups keeps its connection per thread.
//
//   auto names = systemPrinterNames();   // {"Office", "Office/duplex", ...}
#pragma once

#include <string>
#include <vector>

namespace kv {

// Empty when there are none or the scheduler cannot be asked.
std::vector<std::string> systemPrinterNames();

}  // namespace kv
