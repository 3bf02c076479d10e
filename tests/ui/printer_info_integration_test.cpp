// The information popover of a server row over a virtual IPP Everywhere
// printer: its facts and supplies agree with what ipptool reads from the
// scheduler for that queue.
#include <QLabel>
#include <QTest>
#include <sstream>

#include "ConfigurationHarness.h"
#include "QtTestApp.h"
#include "ui/PrinterInfoPopover.h"
#include "ui/PrinterInfoView.h"
#include "ui/PrinterRow.h"

namespace kv::test {
namespace {

using namespace std::chrono_literals;

// "name (type) = a,b,c" lines of ipptool -tv, by attribute name.
std::map<std::string, std::vector<std::string>> ipptoolAttributes(const std::string& output) {
  // Keyed by attribute name, so when the output repeats a name its last line wins.
  std::map<std::string, std::vector<std::string>> found;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    // In "  sides-supported (keyword) = one-sided" the first mark sits before the opening bracket
    // and the second at the closing one. A line lacking either, or with them in the other order,
    // is skipped.
    auto open = line.find(" (");
    auto equals = line.find(") = ");
    if (open == std::string::npos || equals == std::string::npos || open > equals) continue;
    std::string name = line.substr(0, open);
    // If the name is blanks only, the search gives npos and the erase empties it, which the next
    // check rejects.
    name.erase(0, name.find_first_not_of(' '));
    if (name.empty() || name.find(' ') != std::string::npos) continue;
    std::vector<std::string> values;
    // Four characters are skipped, the length of ") = ". An empty value leaves the name in the map
    // with no values.
    std::istringstream items(line.substr(equals + 4));
    for (std::string item; std::getline(items, item, ',');) values.push_back(item);
    found[name] = values;
  }
  return found;
}

QStringList texts(QWidget* widget) {
  QStringList all;
  // The search goes through every depth of children and takes hidden labels too.
  for (QLabel* label : widget->findChildren<QLabel*>()) all << label->text();
  return all;
}

TEST(PrinterInfoOverIpp, PopoverAgreesWithIpptool) {
  ConfigurationHarness harness({.tab = "server"});
  std::string queue = harness.cups->addEverywhereQueue("Studio");
  harness.waitForPrinter(queue);
  harness.listAll();
  harness.open();
  ASSERT_TRUE(ConfigurationHarness::runUntil([&] { return harness.list().rows().size() == 1; }));
  // The popover is expected to have its facts right after the click, so the snapshot has to be
  // there first.
  ASSERT_TRUE(harness.app().printers().snapshots().count(queue));

  // What the scheduler answers for the queue, read by ipptool over its socket.
  std::string socket = harness.cups->socketPath();
  std::string escaped;
  // The socket path stands in the host part of the URI, where a slash would end it: /run/cups.sock
  // becomes %2Frun%2Fcups.sock.
  for (char c : socket) escaped += c == '/' ? std::string("%2F") : std::string(1, c);
  auto read =
      harness.cups->runTool({"/usr/bin/ipptool", "-tv", "ipp://" + escaped + "/printers/" + queue,
                             "/usr/share/cups/ipptool/get-printer-attributes.test"});
  ASSERT_EQ(read.exitCode, 0) << read.output;
  auto attributes = ipptoolAttributes(read.output);
  // Without this check an unparsed output would look like a one-sided printer below.
  ASSERT_TRUE(attributes.count("sides-supported")) << read.output;

  QTest::mouseClick(harness.list().rows()[0]->infoButton(), Qt::LeftButton);
  ui::PrinterInfoPopover* popover = harness.view().infoPopover();
  ASSERT_TRUE(popover);
  ASSERT_FALSE(popover->view()->showsLoading());
  QStringList shown = texts(popover->view()->content());

  // False for an unreported attribute as well as for an unlisted value; find adds no entry to the
  // map.
  auto has = [&](const std::string& name, const std::string& value) {
    auto found = attributes.find(name);
    return found != attributes.end() &&
           std::find(found->second.begin(), found->second.end(), value) != found->second.end();
  };
  bool twoSided = has("sides-supported", "two-sided-long-edge") ||
                  has("sides-supported", "two-sided-short-edge");
  EXPECT_TRUE(
      shown.contains(twoSided ? QStringLiteral("Unterstützt") : QStringLiteral("Nur einseitig")));
  bool color = has("print-color-mode-supported", "color") || has("color-supported", "true");
  EXPECT_EQ(color, true) << "the virtual printer prints in colour";
  // Indexing yields an empty list for an unreported attribute, and the count is then not checked.
  auto media = attributes["media-supported"];
  if (!media.empty())
    EXPECT_TRUE(
        shown.contains(QString::number(media.size()) + QStringLiteral(" Formate im Druckdialog")))
        << shown.join(QStringLiteral(" | ")).toStdString();
  auto names = attributes["marker-names"];
  auto levels = attributes["marker-levels"];
  if (names.empty()) {
    EXPECT_TRUE(shown.contains(QStringLiteral("Dieser Drucker meldet derzeit keine Füllstände.")));
  } else {
    for (std::size_t i = 0; i < names.size(); ++i) {
      SCOPED_TRACE(names[i]);
      EXPECT_TRUE(shown.contains(QString::fromStdString(names[i])));
      // There may be fewer levels than names, so the index is tested before stoi reads the entry.
      // Only 0 to 100 is expected as a percentage; negative levels are special values in IPP.
      if (i < levels.size() && std::stoi(levels[i]) >= 0 && std::stoi(levels[i]) <= 100)
        EXPECT_TRUE(shown.contains(QString::fromStdString(levels[i]) + QStringLiteral(" %")));
    }
  }
}

}  // namespace
}  // namespace kv::test
