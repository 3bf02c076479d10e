// Qt's own texts as the program shows them: after the program's start
// (prepareApplication, as runInterface calls it) the context menus of our
// sheets' text fields and the tray menu's shortcuts are German, whatever the
// locale; without Qt's catalogue (missing or unreadable) they stay English and
// the sheets work all the same.
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QStyleOptionMenuItem>
#include <QTest>
#include <fstream>

#include "InterfaceHarness.h"
#include "QtTestApp.h"
#include "SheetWindow.h"
#include "fixtures/TempFolder.h"
#include "ui/InterfaceEntry.h"
#include "ui/InvitationView.h"
#include "ui/JoinPrinterView.h"
#include "ui/MenuContent.h"
#include "ui/PrinterRenameView.h"
#include "ui/SharePrinterView.h"
#include "ui/SheetActionRow.h"

namespace kv::ui {
namespace {

using test::InterfaceHarness;
using test::office;

// A standard context menu's entries as the user reads them: the text without
// its mnemonic marks, and the shortcut it puts after a tab.
struct Entry {
  QString text;
  QString shortcut;
};

std::vector<Entry> entries(QMenu* menu) {
  std::vector<Entry> found;
  for (QAction* action : menu->actions()) {
    if (action->isSeparator()) continue;
    QString text = action->text();
    found.push_back({text.section(QLatin1Char('\t'), 0, 0).remove(QLatin1Char('&')),
                     text.section(QLatin1Char('\t'), 1)});
  }
  return found;
}

// The entries' texts in one line, as the failure message shows them.
std::string texts(const std::vector<Entry>& menu) {
  QStringList list;
  for (const Entry& entry : menu) list << entry.text;
  return list.join(QStringLiteral(", ")).toStdString();
}

// The text a menu draws for an entry: its label and, after a tab, its
// shortcut as the menu names it.
std::string drawnText(QMenu* menu, QAction* action) {
  struct Drawing : QMenu {
    using QMenu::initStyleOption;
  };
  QStyleOptionMenuItem option;
  (menu->*(&Drawing::initStyleOption))(&option, action);
  return option.text.toStdString();
}

template <class Field>
std::vector<Entry> contextMenu(Field* field) {
  std::unique_ptr<QMenu> menu(field->createStandardContextMenu());
  return menu ? entries(menu.get()) : std::vector<Entry>{};
}

// The texts of Qt's German catalogue for an editable field, and Qt's own.
const std::string germanEditing =
    "Rückgängig, Wiederherstellen, Ausschneiden, Kopieren, Einfügen, Löschen, Alles auswählen";
const std::string englishEditing = "Undo, Redo, Cut, Copy, Paste, Delete, Select All";

TEST(QtGermanTexts, TextFieldsOfTheSheetsHaveGermanContextMenus) {
  prepareApplication();
  test::SheetWindow sheets;
  ApplicationModel& model = sheets.model();

  auto* share = sheets.opened(new SharePrinterView(model, office(), &sheets.window));
  std::vector<Entry> menu = contextMenu(share->nameField());
  EXPECT_EQ(texts(menu), germanEditing) << "share sheet's name";
  for (const Entry& entry : menu)
    if (!entry.shortcut.isEmpty())
      EXPECT_TRUE(entry.shortcut.startsWith(QStringLiteral("Strg+")))
          << entry.shortcut.toStdString();
  share->dismiss();

  auto* rename = sheets.opened(
      new PrinterRenameView(model, PrinterListTarget::local(office()), &sheets.window));
  EXPECT_EQ(texts(contextMenu(rename->field())), germanEditing) << "rename sheet";
  rename->dismiss();

  auto* join = sheets.opened(new JoinPrinterView(model, &sheets.window));
  join->codeEditor()->setPlainText(QStringLiteral("KV1-abc"));
  EXPECT_EQ(texts(contextMenu(join->codeEditor())), germanEditing) << "join sheet's code";
  join->dismiss();

  // The invitation's code is selectable, not editable: copying only.
  auto* invitation = sheets.opened(new InvitationView(std::string(40, 'k'), &sheets.window));
  invitation->codeText()->selectAll();
  EXPECT_EQ(texts(contextMenu(invitation->codeText())), "Kopieren, Alles auswählen")
      << "invitation sheet's code";
  invitation->dismiss();
}

TEST(QtGermanTexts, TrayMenuShortcutsReadStrg) {
  prepareApplication();
  InterfaceHarness harness;
  MenuContent content(*harness.model, {[] {}, [] {}, [] {}, [] {}});
  EXPECT_EQ(drawnText(content.menu(), content.openSettingsAction()), "Einstellungen …\tStrg+,");
  EXPECT_EQ(drawnText(content.menu(), content.quitAction()), "Beenden\tStrg+Q");
}

// A catalogue that is missing or unreadable costs only the translation: the
// start goes on, Qt's texts stay English, the sheets open and work.
TEST(QtGermanTexts, WithoutTheCatalogueQtStaysEnglish) {
  test::TempFolder folder("kv-qt-catalogue");
  std::filesystem::create_directories(folder / "broken");
  std::ofstream(folder / "broken" / "qtbase_de.qm") << "not a catalogue";
  struct Case {
    const char* what;
    std::filesystem::path path;
  };
  for (const Case& c : {Case{"missing", folder / "missing"}, Case{"broken", folder / "broken"}}) {
    SCOPED_TRACE(c.what);
    QString path = QString::fromStdString(c.path.string());
    EXPECT_FALSE(loadQtGerman(path));
    prepareApplication(path);
    EXPECT_FALSE(QApplication::quitOnLastWindowClosed()) << "the rest of the start happened";

    test::SheetWindow sheets;
    auto* share = sheets.opened(new SharePrinterView(sheets.model(), office(), &sheets.window));
    EXPECT_TRUE(share->isVisible());
    EXPECT_EQ(texts(contextMenu(share->nameField())), englishEditing);
    QTest::keyClicks(share->nameField(), QStringLiteral(" 2"));
    EXPECT_EQ(share->nameField()->text(), QStringLiteral("HP OfficeJet 2"));
    EXPECT_TRUE(share->actions()->actionButton()->isEnabled());
    share->dismiss();

    MenuContent content(sheets.model(), {[] {}, [] {}, [] {}, [] {}});
    EXPECT_EQ(drawnText(content.menu(), content.quitAction()), "Beenden\tCtrl+Q");
  }
  // Loading again replaces the translation rather than stacking a second.
  EXPECT_TRUE(loadQtGerman());
  EXPECT_TRUE(loadQtGerman());
  QLineEdit field;
  EXPECT_EQ(texts(contextMenu(&field)), germanEditing);
}

}  // namespace
}  // namespace kv::ui
