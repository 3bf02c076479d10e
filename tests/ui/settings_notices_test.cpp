// The open-source notices sheet on the offscreen platform, over resource
// folders the test writes: the UTF-8 notices shown as they are, a Latin-1 or
// missing file refused with the failure text, a fresh read on every showing,
// the reveal button that needs the archive and looks it up again, and where
// the program looks for its resources.
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <fstream>

#include "InterfaceHarness.h"
#include "QtTestApp.h"
#include "fixtures/TempFolder.h"
#include "ui/AppSettingsView.h"
#include "ui/ProgramResources.h"
#include "ui/SettingsWindow.h"
#include "ui/ThirdPartyLicenseView.h"

namespace kv::ui {
namespace {

using namespace std::chrono_literals;
using test::InterfaceHarness;

// Exercises the notices sheet mostly through NoticesFixture, which supplies two resource folders,
// a parent window and a record of revealed files. One test opens the sheet from the settings
// window instead, and the last checks the folder search alone. Loading and closing finish in the
// event loop, so the tests wait with runUntil(); a QPointer turning null is the sign that a sheet
// is gone. Files have to be written before the sheet opens, since it reads them on each showing.
const QString failure = QStringLiteral("Die Lizenzhinweise konnten nicht geladen werden.");

// Creates the parent folders first, because the fixture's "first" and "second" do not exist until
// something is written there. Binary mode keeps the bytes exact, an existing file is replaced, and
// the temporary stream closes at the end of its statement, so the file is complete on return.
void write(const std::filesystem::path& file, const std::string& bytes) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

struct NoticesFixture {
  NoticesFixture() : resources({folder / "first", folder / "second"}) {
    window.resize(700, 500);
    window.show();
  }

  // Opens the sheet and waits until it has read the notices.
  QPointer<ThirdPartyLicenseView> open() {
    // The reveal callback only records the path, so a test can check which file was asked for
    // without starting a file manager.
    QPointer<ThirdPartyLicenseView> sheet = new ThirdPartyLicenseView(
        &window, {.resources = resources, .reveal = [this](const std::filesystem::path& file) {
                    revealed.push_back(file);
                  }});
    bool loaded = false;
    // Connected before open() so that a read that finishes at once is not missed.
    QObject::connect(sheet, &ThirdPartyLicenseView::loaded, [&] { loaded = true; });
    sheet->open();
    EXPECT_TRUE(InterfaceHarness::runUntil([&] { return loaded; }));
    return sheet;
  }
  // Takes the caller's own QPointer, which turns null when the sheet is deleted and can then be
  // reused for the next open().
  void close(QPointer<ThirdPartyLicenseView>& sheet) {
    QTest::mouseClick(sheet->doneButton(), Qt::LeftButton);
    EXPECT_TRUE(InterfaceHarness::runUntil([&] { return !sheet; }));
  }

  // Must stay declared before resources: members are initialised in declaration order, and the
  // constructor builds the search folders from this one.
  test::TempFolder folder{"kv-notices"};
  ProgramResources resources;
  QWidget window;
  std::vector<std::filesystem::path> revealed;
};

TEST(Notices, ShowsTheUtf8TextAsItIsSelectableButNotEditable) {
  NoticesFixture f;
  const std::string text =
      "====\nQt\nBibliothek: libQt6Core.so.6\n====\n\nCopyright © The Qt Company — “GPL”\n";
  write(f.folder / "second/ThirdPartyNotices.txt", text);
  auto sheet = f.open();
  EXPECT_EQ(sheet->notices().toStdString(), text);
  EXPECT_GE(sheet->width(), 620);
  EXPECT_GE(sheet->height(), 430);
  EXPECT_TRUE(sheet->isModal());
  EXPECT_TRUE(sheet->noticesView()->isReadOnly());
  EXPECT_TRUE(sheet->noticesView()->textInteractionFlags() & Qt::TextSelectableByMouse);
  EXPECT_EQ(sheet->revealButton()->text(),
            QStringLiteral("Quellcodepaket im Dateimanager anzeigen"));
  EXPECT_EQ(sheet->doneButton()->text(), QStringLiteral("Fertig"));
  EXPECT_TRUE(sheet->doneButton()->isDefault());
  std::vector<QString> labels;
  // The list is compared as a whole below, so an added, missing or reordered label fails the test.
  for (QLabel* label : sheet->findChildren<QLabel*>()) {
    labels.push_back(label->text());
    EXPECT_FALSE(label->textInteractionFlags() & Qt::TextSelectableByMouse);
  }
  EXPECT_EQ(labels, (std::vector<QString>{
                        QStringLiteral("Open-Source-Komponenten"),
                        QStringLiteral("Die verwendeten Komponenten behalten ihre jeweiligen "
                                       "Lizenzen. Der zugehörige Quellcode und die Bauanleitung "
                                       "liegen der App als Archiv bei.")}));
  // Return is "Fertig".
  QTest::keyClick(sheet, Qt::Key_Return);
  EXPECT_TRUE(InterfaceHarness::runUntil([&] { return !sheet; }));
}

TEST(Notices, UnreadableNoticesShowTheFailureText) {
  // In UTF-8, 0xA9 cannot stand without a lead byte and 0xFC never occurs, while 0xC3 announces a
  // second byte that the file lacks. The optional separates no file at all from an empty one,
  // which is valid and shows empty text instead of the failure.
  struct Case {
    const char* what;
    std::optional<std::string> bytes;  // none: no file
    QString shown;
  } cases[] = {
      {"Latin-1", std::string("Copyright \xa9 2024 M\xfcller GmbH\n"), failure},
      {"cut inside a sequence", std::string("Lizenz \xc3"), failure},
      {"missing", std::nullopt, failure},
      {"empty", std::string(), QString()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new fixture for each case, so no file from an earlier case can be found.
    NoticesFixture f;
    if (c.bytes) write(f.folder / "first/ThirdPartyNotices.txt", *c.bytes);
    auto sheet = f.open();
    EXPECT_EQ(sheet->notices(), c.shown);
    f.close(sheet);
  }
}

TEST(Notices, EachShowingReadsTheFilesAgain) {
  NoticesFixture f;
  write(f.folder / "first/ThirdPartyNotices.txt", "alt\n");
  auto sheet = f.open();
  EXPECT_EQ(sheet->notices(), QStringLiteral("alt\n"));
  EXPECT_FALSE(sheet->revealButton()->isEnabled()) << "no archive";
  f.close(sheet);

  write(f.folder / "first/ThirdPartyNotices.txt", "neu\n");
  write(f.folder / "second/ThirdPartySource.tar.gz", "archive");
  sheet = f.open();
  EXPECT_EQ(sheet->notices(), QStringLiteral("neu\n"));
  ASSERT_TRUE(sheet->revealButton()->isEnabled());
  QTest::mouseClick(sheet->revealButton(), Qt::LeftButton);
  // The archive comes from the second folder although the notices came from the first: each file
  // is searched for on its own.
  EXPECT_EQ(f.revealed,
            (std::vector<std::filesystem::path>{f.folder / "second/ThirdPartySource.tar.gz"}));

  // Gone since the sheet opened: the click looks again and does nothing.
  std::filesystem::remove(f.folder / "second/ThirdPartySource.tar.gz");
  QTest::mouseClick(sheet->revealButton(), Qt::LeftButton);
  EXPECT_EQ(f.revealed.size(), 1u);
  EXPECT_TRUE(sheet) << "revealing does not close the sheet";
  f.close(sheet);
}

TEST(Notices, TheSettingsButtonPresentsAFreshSheetOnce) {
  InterfaceHarness harness;
  test::TempFolder folder("kv-notices");
  write(folder / "ThirdPartyNotices.txt", "Texte\n");
  SettingsWindow window(*harness.model,
                        {.notices = {.resources = ProgramResources({folder.path()})}});
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  AppSettingsView& view = *window.view();
  EXPECT_FALSE(view.noticesSheet());
  view.licensesButton()->click();
  QPointer<ThirdPartyLicenseView> sheet = view.noticesSheet();
  ASSERT_TRUE(sheet);
  // click() triggers the button without a mouse event, so this second press reaches it even behind
  // the open sheet.
  view.licensesButton()->click();
  EXPECT_EQ(view.noticesSheet(), sheet.data()) << "one sheet at a time";
  EXPECT_EQ(sheet->parentWidget(), &window);
  // The view opened this sheet itself, so the test could not connect to loaded in time and polls
  // the text instead.
  ASSERT_TRUE(InterfaceHarness::runUntil([&] { return sheet->notices() == "Texte\n"; }));
  sheet->doneButton()->click();
  ASSERT_TRUE(InterfaceHarness::runUntil([&] { return !sheet; }));
  // The view must forget the closed sheet, or the next click would find the old one and present
  // nothing new.
  EXPECT_FALSE(view.noticesSheet());
  view.licensesButton()->click();
  EXPECT_TRUE(view.noticesSheet());
}

TEST(Notices, ResourcesAreFoundNextToTheProgramThenInTheDataFolders) {
  test::TempFolder folder("kv-resources");
  ProgramResources resources({folder / "a", folder / "b"});
  EXPECT_EQ(resources.find("ThirdPartyNotices.txt"), std::nullopt);
  write(folder / "b/ThirdPartyNotices.txt", "b");
  EXPECT_EQ(resources.find("ThirdPartyNotices.txt"), folder / "b/ThirdPartyNotices.txt");
  // The same name now exists in both folders, and the earlier folder in the list wins.
  write(folder / "a/ThirdPartyNotices.txt", "a");
  EXPECT_EQ(resources.find("ThirdPartyNotices.txt"), folder / "a/ThirdPartyNotices.txt");
  std::filesystem::create_directories(folder / "a/ThirdPartySource.tar.gz");
  EXPECT_EQ(resources.find("ThirdPartySource.tar.gz"), std::nullopt) << "a folder is no file";

  test::ScopedEnvironment environment;
  environment.set("XDG_DATA_HOME", (folder / "home").string());
  // The relative entry must be dropped, as the XDG base directory rules demand, leaving x and y in
  // their order behind the data home.
  environment.set("XDG_DATA_DIRS",
                  (folder / "x").string() + ":relative:" + (folder / "y").string());
  // This is the running test binary. For /build/tests/app the first folder expected is
  // /build/share/kestrovane, found by going up two levels.
  std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe");
  EXPECT_EQ(ProgramResources::standard().folders(),
            (std::vector<std::filesystem::path>{
                (executable.parent_path().parent_path() / "share/kestrovane"),
                folder / "home/kestrovane", folder / "x/kestrovane", folder / "y/kestrovane"}));
  // With the variable unset the XDG defaults apply. Only the last two folders are compared,
  // because the program's own folder and the data home still come before them.
  environment.set("XDG_DATA_DIRS", std::nullopt);
  auto folders = ProgramResources::standard().folders();
  EXPECT_EQ(
      std::vector<std::filesystem::path>(folders.end() - 2, folders.end()),
      (std::vector<std::filesystem::path>{"/usr/local/share/kestrovane", "/usr/share/kestrovane"}));
}

}  // namespace
}  // namespace kv::ui
