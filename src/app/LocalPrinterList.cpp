// The local printer list: which of this computer's printers the server list
// shows, which it offers for adding, and under which name.
#include <string_view>

#include "app/ModelSupport.h"
#include "printing/SystemPrinterInstaller.h"

namespace kv {

namespace {

// The peer queues the program installs itself are never local printers.
bool ownQueue(const LocalPrinter& printer) {
  return std::string_view(printer.id).starts_with(SystemPrinterInstaller::queuePrefix);
}

}  // namespace

std::vector<LocalPrinter> ApplicationModel::localPrinters() const {
  std::vector<LocalPrinter> result;
  for (const auto& printer : printers_->printers())
    if (!ownQueue(printer)) result.push_back(printer);
  return result;
}

// Hidden wins over listed, and an absent listed set lets every printer through. With printers A, B
// and C, listed {A, B} and hidden {B}, this returns only A.
std::vector<LocalPrinter> ApplicationModel::listedLocalPrinters() const {
  std::vector<LocalPrinter> result;
  for (auto& printer : localPrinters()) {
    if (hiddenPrinterIDs_.count(printer.id)) continue;
    if (listedPrinterIDs_ && !listedPrinterIDs_->count(printer.id)) continue;
    result.push_back(std::move(printer));
  }
  return result;
}

// The exact complement of listedLocalPrinters() within localPrinters(): in the same example, B and
// C.
std::vector<LocalPrinter> ApplicationModel::availableLocalPrinters() const {
  std::vector<LocalPrinter> result;
  for (auto& printer : localPrinters()) {
    if (hiddenPrinterIDs_.count(printer.id) ||
        (listedPrinterIDs_ && !listedPrinterIDs_->count(printer.id)))
      result.push_back(std::move(printer));
  }
  return result;
}

void ApplicationModel::seedPrinterList() {
  if (listedPrinterIDs_) return;
  // Before the first refresh the printer list says nothing yet; seeding from it could fix an empty
  // set and leave every printer unlisted.
  if (!printers_->refreshedAt()) return;
  std::set<std::string> ids;
  for (const auto& printer : localPrinters()) ids.insert(printer.id);
  assignListed(std::move(ids));
}

void ApplicationModel::addLocalPrinter(const LocalPrinter& printer) {
  seedPrinterList();
  std::set<std::string> ids;
  if (listedPrinterIDs_) {
    ids = *listedPrinterIDs_;
  } else {
    // Seeding did nothing because no refresh has happened, so the printers known now are kept;
    // otherwise the new set would hold just the added one.
    for (const auto& local : localPrinters()) ids.insert(local.id);
  }
  ids.insert(printer.id);
  assignListed(std::move(ids));
  // Being listed is not enough, since a hidden ID would still keep the printer out.
  auto hidden = hiddenPrinterIDs_;
  hidden.erase(printer.id);
  assignHidden(std::move(hidden));
}

// A name stored under the printer's ID replaces the system's name.
std::string ApplicationModel::localName(const LocalPrinter& printer) const {
  auto found = localPrinterNames_.find(printer.id);
  return found != localPrinterNames_.end() ? found->second : printer.name;
}

}  // namespace kv
