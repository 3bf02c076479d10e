// Bridge records as local printers and their natural, stable order.
#include "printing/LocalPrinter.h"

#include <gtest/gtest.h>

#include <clocale>

namespace kv {
namespace {

// Every field a test does not set is a null pointer or zero. The casts drop const to fit the char*
// fields, so a record borrows its strings and must not outlive or free them.
KVPrinterRecord record(const char* name, const char* info) {
  KVPrinterRecord r{};
  r.name = const_cast<char*>(name);
  r.info = const_cast<char*>(info);
  return r;
}

std::vector<std::string> ids(const std::vector<LocalPrinter>& printers) {
  std::vector<std::string> out;
  for (const auto& p : printers) out.push_back(p.id);
  return out;
}

TEST(LocalPrinter, RecordFieldsBecomeStringsAndTheNameFallsBackToTheQueue) {
  KVPrinterRecord full = record("office", "Büro");
  full.location = const_cast<char*>("2. Stock");
  full.makeAndModel = const_cast<char*>("Acme Laser");
  full.stateReasons = const_cast<char*>("media-low-report");
  full.state = 4;
  full.accepting = 0;
  // Seven shows that a non-zero value other than 1 still becomes true.
  full.isDefault = 7;
  LocalPrinter printer = LocalPrinter::from(full);
  EXPECT_EQ(printer, (LocalPrinter{"office", "Büro", "2. Stock", "Acme Laser", "media-low-report",
                                   4, 0, true}));

  // A null info takes the name from the queue, while the other null texts become empty strings.
  EXPECT_EQ(LocalPrinter::from(record("bare", nullptr)),
            (LocalPrinter{"bare", "bare", "", "", "", 0, 0, false}));
  EXPECT_EQ(LocalPrinter::from(record("blank", "")).name, "blank");
  EXPECT_EQ(LocalPrinter::from(record(nullptr, nullptr)).id, "");
}

TEST(LocalPrinter, SortsNaturallyIgnoringCaseAndKeepsTiesInListOrder) {
  std::vector<LocalPrinter> printers;
  int n = 0;
  for (const char* name :
       {"Zeta", "Drucker 10", "alpha", "drucker 2", "Drucker 2", "Éclair", "Alpha", "Drucker 1"}) {
    LocalPrinter printer;
    // Ids give the position in the input, q0 for Zeta up to q7 for the last, so the expected order
    // shows how ties fell.
    printer.id = "q" + std::to_string(n++);
    printer.name = name;
    printers.push_back(printer);
  }
  // Digit runs compare as numbers, giving Drucker 1, 2, 2, 10, and Éclair sorts between D and Z.
  LocalPrinter::sortByName(printers);
  // "drucker 2"/"Drucker 2" and "alpha"/"Alpha" differ only in case: CUPS order kept.
  EXPECT_EQ(ids(printers),
            (std::vector<std::string>{"q2", "q6", "q7", "q3", "q4", "q1", "q5", "q0"}));
}

TEST(LocalPrinter, JsonForm) {
  // Accepting stays a number in JSON, so -1 must survive, while isDefault is a boolean.
  LocalPrinter printer{"q", "Name", "", "M", "none", 3, -1, true};
  EXPECT_EQ(printer.toJson(), Json::parse(R"({"id":"q","name":"Name","location":"","model":"M",
      "reasons":"none","state":3,"accepting":-1,"isDefault":true})"));
}

}  // namespace
}  // namespace kv
