/*
 * Copies the printer records of the C bridge into LocalPrinter values and sorts them by display
 * name. read() fetches the records, converts them through from(), sorts the result and frees the
 * records on each way out, exceptions included. Sorting uses an ICU collator and falls back to
 * plain byte order when none can be created.
 */
#include "printing/LocalPrinter.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>
#include <string_view>

namespace kv {

namespace {

std::string text(const char* value) {
  return value ? value : "";
}

// The order a file browser shows names in: by the locale's rules, letter case
// not decisive, runs of digits by their numeric value.
std::unique_ptr<icu::Collator> naturalCollator() {
  UErrorCode status = U_ZERO_ERROR;
  // The C locale comes to ICU as en_US_POSIX, whose order is by code point
  // (upper case first); the root order is what such a user expects.
  icu::Locale locale = icu::Locale::getDefault();
  if (std::string_view(locale.getVariant()) == "POSIX") locale = icu::Locale::getRoot();
  std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(locale, status));
  // A locale ICU cannot serve is no reason to fail: the root order is tried next, with status
  // reset because ICU calls do nothing when handed an earlier error.
  if (U_FAILURE(status) || !collator) {
    status = U_ZERO_ERROR;
    collator.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) return nullptr;
  }
  // Case is a tertiary difference, so "HP" and "hp" compare equal while accents still count.
  collator->setStrength(icu::Collator::SECONDARY);
  collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
  return collator;
}

}  // namespace

LocalPrinter LocalPrinter::from(const KVPrinterRecord& record) {
  LocalPrinter printer;
  printer.id = text(record.name);
  printer.name = text(record.info);
  // Done before sorting, so a queue without a description is ordered by its queue name.
  if (printer.name.empty()) printer.name = printer.id;
  printer.location = text(record.location);
  printer.model = text(record.makeAndModel);
  printer.reasons = text(record.stateReasons);
  printer.state = record.state;
  printer.accepting = record.accepting;
  printer.isDefault = record.isDefault != 0;
  return printer;
}

void LocalPrinter::sortByName(std::vector<LocalPrinter>& printers) {
  auto collator = naturalCollator();
  if (!collator) {
    std::stable_sort(printers.begin(), printers.end(),
                     [](const LocalPrinter& a, const LocalPrinter& b) { return a.name < b.name; });
    return;
  }
  std::vector<icu::UnicodeString> keys;
  keys.reserve(printers.size());
  for (const auto& printer : printers) keys.push_back(icu::UnicodeString::fromUTF8(printer.name));
  std::vector<std::size_t> order(printers.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Indices are sorted instead of printers, so keys[i] keeps belonging to printers[i] and each
  // name is converted once. Names "b10", "a", "B2" give the order 1, 2, 0, because 2 is less than
  // 10.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    UErrorCode status = U_ZERO_ERROR;
    return collator->compare(keys[a], keys[b], status) == UCOL_LESS;
  });
  std::vector<LocalPrinter> sorted;
  sorted.reserve(printers.size());
  // order holds each index exactly once, so no printer is moved from twice.
  for (std::size_t i : order) sorted.push_back(std::move(printers[i]));
  printers = std::move(sorted);
}

std::vector<LocalPrinter> LocalPrinter::read() {
  std::int32_t count = 0;
  std::int32_t failed = 0;
  KVPrinterRecord* records = KVCopyPrinters(&count, &failed);
  if (failed) {
    KVFreePrinters(records, count);
    throw PrinterError(PrinterError::Kind::unavailable);
  }
  std::vector<LocalPrinter> printers;
  if (!records) return printers;
  // The records are a plain C array without a destructor, so an exception while copying or sorting
  // would leak them.
  try {
    printers.reserve(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i) printers.push_back(from(records[i]));
    sortByName(printers);
  } catch (...) {
    KVFreePrinters(records, count);
    throw;
  }
  KVFreePrinters(records, count);
  return printers;
}

Json LocalPrinter::toJson() const {
  return Json{
      {"id", id},           {"name", name},   {"location", location},   {"model", model},
      {"reasons", reasons}, {"state", state}, {"accepting", accepting}, {"isDefault", isDefault}};
}

}  // namespace kv
