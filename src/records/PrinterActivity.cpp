#include "records/PrinterActivity.h"

#include <cctype>
#include <string>

namespace kv::PrinterActivity {

bool isPrinting(int state, std::string_view reasons, std::optional<double> observedAt, double now) {
  if (state != processingState || !observedAt) return false;
  double age = now - *observedAt;
  // An observation up to 5 s in the future still counts (clocks differ).
  if (!(age >= -5.0 && age <= 15.0)) return false;
  std::string lowered(reasons);
  for (auto& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (auto reason : blockingReasons)
    if (lowered.find(reason) != std::string::npos) return false;
  return true;
}

}  // namespace kv::PrinterActivity
