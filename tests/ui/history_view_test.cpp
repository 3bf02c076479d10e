// The history window over jobs that a real engine loads from job files: the
// rows and the detail sheet of every kind of job, the sender's tooltip, one
// sheet at a time, a sheet that follows its job and outlives its purge, and a
// long list whose scroll position and focus survive the model's copies.
// Screenshots of the empty state, the list and the sheet go to
// build/test-artifacts/ui.
#include <stdlib.h>
#include <time.h>

#include <QApplication>
#include <QHelpEvent>
#include <QLayout>
#include <QListView>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>
#include <QTextLayout>
#include <QToolTip>
#include <optional>

#include "HistoryHarness.h"
#include "QtTestApp.h"
#include "fixtures/XSession.h"
#include "ui/HistoryView.h"
#include "ui/HistoryWindow.h"
#include "ui/JobDetailView.h"
#include "ui/JobListModel.h"
#include "ui/JobRowDelegate.h"
#include "ui/PageHeading.h"

// Readable texts in failure messages.
inline void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}

namespace kv::ui {
namespace {

using namespace std::chrono_literals;
using test::historyConnection;
using test::HistoryHarness;
using test::historyJob;
using test::InterfaceHarness;

// Dates in these tests are read in UTC under the C locale (which the history
// writes in German); set before Qt or ICU first look.
const bool fixedLocale = [] {
  setenv("TZ", "UTC", 1);
  tzset();
  setenv("LANG", "C.UTF-8", 1);
  for (const char* name : {"LC_ALL", "LC_TIME", "LC_NUMERIC", "LC_MESSAGES", "LANGUAGE"})
    unsetenv(name);
  return true;
}();

QString q(const char* utf8) {
  return QString::fromUtf8(utf8);
}

// A shown history window over the station's model.
struct OpenHistory {
  explicit OpenHistory(ApplicationModel& model) : window(new HistoryWindow(model)) {
    window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
  }
  ~OpenHistory() {
    if (view() && view()->detail()) delete view()->detail();
    delete window;
  }
  HistoryView* view() const { return window ? window->view() : nullptr; }
  QListView* list() const { return view()->list(); }
  JobListModel* rows() const { return view()->rows(); }
  QModelIndex indexOf(const std::string& id) const { return rows()->index(rows()->rowOf(id)); }
  QString role(const std::string& id, int role) const {
    return rows()->data(indexOf(id), role).toString();
  }

  // Clicks the row of the job as a user would (scrolled into view first).
  void click(const std::string& id) {
    QModelIndex index = indexOf(id);
    list()->scrollTo(index);
    QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, list()->visualRect(index).center());
  }
  // Opens the job's sheet by a click and waits until it shows.
  JobDetailView* openDetail(const std::string& id) {
    click(id);
    EXPECT_TRUE(InterfaceHarness::runUntil(
        [&] { return view()->detail() && view()->detail()->isVisible(); }, 10s));
    return view()->detail();
  }
  // Closes the open sheet with its button and waits until it is gone.
  void closeDetail() {
    QPointer<JobDetailView> sheet = view()->detail();
    ASSERT_TRUE(sheet);
    QTest::mouseClick(sheet->closeButton(), Qt::LeftButton);
    ASSERT_TRUE(InterfaceHarness::runUntil([&] { return !sheet && !view()->detail(); }, 10s));
  }

  QPointer<HistoryWindow> window;
};

// A tooltip's text as the tooltip draws it: what reads as markup is taken as
// markup.
QString shownAs(const QString& tip) {
  if (!Qt::mightBeRichText(tip)) return tip;
  QTextDocument document;
  document.setHtml(tip);
  return document.toPlainText();
}

// A sheet whose content fits the screen is exactly as high as it: nothing to
// scroll, no empty band.
void expectAsHighAsItsContent(JobDetailView* sheet) {
  QScrollArea* body = sheet->body();
  EXPECT_EQ(body->verticalScrollBar()->maximum(), 0) << "as high as its content";
  EXPECT_EQ(body->viewport()->height(), body->widget()->height());
  EXPECT_EQ(body->widget()->height(), body->widget()->heightForWidth(body->widget()->width()));
}

void saveScreenshot(QWidget* widget, const char* name) {
  QPixmap shot = widget->grab();
  EXPECT_FALSE(shot.isNull());
  auto path = test::XSession::artifacts() / name;
  EXPECT_TRUE(shot.save(QString::fromStdString(path.string()), "PNG")) << path;
}

TEST(History, EmptyStateWithoutJobs) {
  HistoryHarness station;
  station.start();
  OpenHistory history(*station.model);
  EXPECT_EQ(history.window->windowTitle(), q("Verlauf"));
  EXPECT_EQ(history.window->size(), QSize(520, 320));
  EXPECT_EQ(history.view()->minimumSize(), QSize(480, 220));
  EXPECT_FALSE(history.view()->showsList());
  QWidget* empty = history.view()->emptyState();
  ASSERT_TRUE(empty->isVisible());
  EXPECT_EQ(empty->findChild<QLabel*>(QStringLiteral("emptyTitle"))->text(),
            q("Noch keine Aufträge"));
  EXPECT_EQ(empty->findChild<QLabel*>(QStringLiteral("emptyDescription"))->text(),
            q("Hier erscheint der Status deiner übertragenen Druckaufträge."));
  auto* symbol = empty->findChild<QLabel*>(QStringLiteral("emptySymbol"));
  EXPECT_FALSE(symbol->pixmap().isNull());
  EXPECT_EQ(symbol->accessibleName(), q("clock"));
  EXPECT_FALSE(history.list()->isVisible());
  saveScreenshot(history.window, "history-empty.png");
}

// What one job's row and sheet must show.
struct Expected {
  std::string id;
  QString title;
  QString direction;
  std::optional<QString> senderLine;  // and the sheet's "Absender" row
  std::optional<QString> toolTip;
  QString printer;
  QString phase;
  Symbol rowSymbol;
  Symbol sheetSymbol;
  QString sheetSender;                   // when the row is shown
  std::optional<QString> sheetComputer;  // "Absender-Computer"
  std::optional<QString> message;
  std::optional<QString> hint;
};

// Jobs of every kind, newest first, over one active share of this computer
// ("Büro-Laser", incoming) and one removed remote printer ("Drucker Anna",
// outgoing), and one job whose connection is gone.
struct StationOfEveryKind {
  HistoryHarness station;
  std::vector<Expected> expected;

  StationOfEveryKind() {
    auto host = historyConnection(StationRole::host, "Büro-Laser", false);
    auto peer = historyConnection(StationRole::peer, "Drucker Anna", true);
    station.connections = {host, peer};
    double now = station.clock.now();
    int age = 0;
    auto add = [&](StoredPrintJob job, Expected e) {
      station.writeJob(job);
      e.id = job.id;
      expected.push_back(std::move(e));
    };
    auto next = [&](const std::string& room, std::string title, JobPhase phase) {
      return historyJob(room, std::move(title), phase, now - 600 * ++age);
    };

    // Incoming (from the share's role) with sender and computer; the
    // printer's reasons have a hint, the job's do not.
    auto job = next(host.id, "Quartalsbericht.pdf", JobPhase::printing);
    job.sender = PrintSender{"Anna Berg", "Annas Laptop"};
    job.report.printerReasons = "media-empty-warning";
    job.report.reasons = "job-printing";
    add(job, {.title = q("Quartalsbericht.pdf"),
              .direction = q("Eingehend"),
              .senderLine = q("Von: Anna Berg"),
              .toolTip = q("Annas Laptop"),
              .printer = q("Büro-Laser"),
              .phase = q("Drucksystem verarbeitet"),
              .rowSymbol = Symbol::clock,
              .sheetSymbol = Symbol::clock,
              .sheetSender = q("Anna Berg"),
              .sheetComputer = q("Annas Laptop"),
              .hint = q("Papier nachfüllen · der Auftrag wartet")});

    // Incoming (its own direction) without a title or a sender; paused with a
    // message and reasons nothing is known about.
    job = next(host.id, "", JobPhase::paused);
    job.direction = JobDirection::incoming;
    job.report.message = "Vom Drucksystem angehalten";
    job.report.reasons = "job-hold-until-specified";
    job.report.printerReasons = "none";
    add(job, {.title = q("Dokument"),
              .direction = q("Eingehend"),
              .senderLine = q("Absender unbekannt"),
              .toolTip = q("Für diesen Auftrag ist kein Absender-Computer hinterlegt."),
              .printer = q("Büro-Laser"),
              .phase = q("Wartet / angehalten"),
              .rowSymbol = Symbol::exclamationmarkCircle,
              .sheetSymbol = Symbol::clock,
              .sheetSender = q("Unbekannt"),
              .message = q("Vom Drucksystem angehalten")});

    // Incoming with a sender name but no computer; handed on, unconfirmed.
    job = next(host.id, "Brief", JobPhase::unconfirmed);
    job.sender = PrintSender{"Jonas", std::nullopt};
    add(job, {.title = q("Brief"),
              .direction = q("Eingehend"),
              .senderLine = q("Von: Jonas"),
              .toolTip = q("Für diesen Auftrag ist kein Absender-Computer hinterlegt."),
              .printer = q("Büro-Laser"),
              .phase = q("Weitergegeben · Ausgabe unbestätigt"),
              .rowSymbol = Symbol::clock,
              .sheetSymbol = Symbol::infoCircle,
              .sheetSender = q("Jonas")});

    // Outgoing (from the removed printer's role) although it carries a sender.
    job = next(peer.id, "Fotos", JobPhase::completed);
    job.sender = PrintSender{"Ich", "Mein Computer"};
    add(job, {.title = q("Fotos"),
              .direction = q("Ausgehend"),
              .printer = q("Drucker Anna"),
              .phase = q("Vom Drucksystem abgeschlossen gemeldet"),
              .rowSymbol = Symbol::checkmarkCircle,
              .sheetSymbol = Symbol::infoCircle});

    // Of unknown direction (its own record says so) on the share, with a sender.
    job = next(host.id, "Notizen", JobPhase::cancelled);
    job.direction = JobDirection::unknown;
    job.sender = PrintSender{"Anna Berg", "Annas Laptop"};
    add(job, {.title = q("Notizen"),
              .direction = q("Richtung unbekannt"),
              .printer = q("Büro-Laser"),
              .phase = q("Abgebrochen"),
              .rowSymbol = Symbol::xmarkCircle,
              .sheetSymbol = Symbol::infoCircle});

    // A room without a connection: the fallback name and no direction.
    job = next(Uuid::random().lower(), "Alt", JobPhase::failed);
    job.report.message = "Drucker nicht erreichbar";
    job.report.reasons = "printer-stopped";
    add(job, {.title = q("Alt"),
              .direction = q("Richtung unbekannt"),
              .printer = q("Entfernter Drucker"),
              .phase = q("Fehlgeschlagen"),
              .rowSymbol = Symbol::exclamationmarkCircle,
              .sheetSymbol = Symbol::infoCircle,
              .message = q("Drucker nicht erreichbar")});

    station.start();
  }
};

TEST(History, RowsOfEveryKindInTheModelsOrder) {
  StationOfEveryKind every;
  OpenHistory history(*every.station.model);
  ASSERT_TRUE(history.view()->showsList());
  EXPECT_FALSE(history.view()->emptyState()->isVisible());
  ASSERT_EQ(history.rows()->rowCount(), static_cast<int>(every.expected.size()));
  for (int row = 0; row < history.rows()->rowCount(); ++row) {
    const Expected& e = every.expected[static_cast<std::size_t>(row)];
    SCOPED_TRACE(e.title.toStdString() + " " + e.direction.toStdString());
    EXPECT_EQ(history.rows()->job(row).id, e.id) << "newest first";
    EXPECT_EQ(history.role(e.id, Qt::DisplayRole), e.title);
    EXPECT_EQ(history.role(e.id, JobListModel::directionTextRole), e.direction);
    QVariant sender = history.rows()->data(history.indexOf(e.id), JobListModel::senderLineRole);
    EXPECT_EQ(sender.isValid(), e.senderLine.has_value());
    if (e.senderLine) EXPECT_EQ(sender.toString(), *e.senderLine);
    QVariant tip = history.rows()->data(history.indexOf(e.id), JobListModel::senderToolTipRole);
    EXPECT_EQ(tip.isValid(), e.toolTip.has_value());
    if (e.toolTip) EXPECT_EQ(tip.toString(), *e.toolTip);
    EXPECT_EQ(history.role(e.id, JobListModel::printerNameRole), e.printer);
    EXPECT_EQ(history.role(e.id, JobListModel::phaseTextRole), e.phase);
    EXPECT_EQ(history.rows()->data(history.indexOf(e.id), JobListModel::phaseSymbolRole).toInt(),
              static_cast<int>(e.rowSymbol));
    // Created between 11:05 and 12:05 on 3 June 2024, UTC.
    EXPECT_EQ(history.role(e.id, JobListModel::dateRole), q("3. Juni 2024"));
  }
  // The direction's symbols, and one row's accessible text.
  const std::pair<std::size_t, Symbol> arrows[] = {
      {0, Symbol::arrowDownLeft}, {3, Symbol::arrowUpRight}, {5, Symbol::questionmarkCircle}};
  for (auto [row, symbol] : arrows) {
    EXPECT_EQ(history.rows()
                  ->data(history.indexOf(every.expected[row].id), JobListModel::directionSymbolRole)
                  .toInt(),
              static_cast<int>(symbol));
  }
  EXPECT_EQ(history.role(every.expected[0].id, Qt::AccessibleTextRole),
            q("Quartalsbericht.pdf, Eingehend, Von: Anna Berg, Büro-Laser, "
              "Drucksystem verarbeitet, 3. Juni 2024"));
  saveScreenshot(history.window, "history-list.png");
}

// Where the parts of a job's row lie, and the tooltip shown (as drawn) where
// the pointer rests.
struct RowTips {
  explicit RowTips(OpenHistory& history)
      : history(history), delegate(qobject_cast<JobRowDelegate*>(history.list()->itemDelegate())) {}
  JobRowDelegate::Layout parts(const std::string& id) {
    QModelIndex index = history.indexOf(id);
    history.list()->scrollTo(index);
    QStyleOptionViewItem option;
    option.rect = history.list()->visualRect(index);
    option.font = history.list()->font();
    option.widget = history.list();
    return delegate->layout(option, index);
  }
  // The pointer rests there, then the help event comes.
  QString at(const QPoint& point) {
    QToolTip::hideText();
    EXPECT_TRUE(InterfaceHarness::runUntil([] { return !QToolTip::isVisible(); }, 5s));
    QTest::mouseMove(history.list()->viewport(), point);
    QHelpEvent help(QEvent::ToolTip, point, history.list()->viewport()->mapToGlobal(point));
    QApplication::sendEvent(history.list()->viewport(), &help);
    return QToolTip::isVisible() ? shownAs(QToolTip::text()) : QString();
  }
  OpenHistory& history;
  JobRowDelegate* delegate;
};

TEST(History, TheSenderLineAloneCarriesTheComputerAsTooltip) {
  StationOfEveryKind every;
  OpenHistory history(*every.station.model);
  RowTips tips(history);
  ASSERT_TRUE(tips.delegate);
  for (const Expected& e : every.expected) {
    SCOPED_TRACE(e.title.toStdString());
    auto parts = tips.parts(e.id);
    EXPECT_EQ(parts.sender.isEmpty(), !e.toolTip.has_value());
    if (!e.toolTip) continue;
    EXPECT_EQ(tips.at(parts.sender.center()), *e.toolTip);
    EXPECT_EQ(tips.at(parts.title.center()), QString()) << "only the sender line has it";
  }
}

// The sender's computer name comes from the other computer: its tooltip
// shows it as it is, whatever markup it holds.
TEST(History, TheSendersComputerNameIsNeverMarkup) {
  HistoryHarness station;
  auto host = historyConnection(StationRole::host, "Büro-Laser", false);
  station.connections = {host};
  const std::vector<std::string> names = {"<b>x</b>", "<img src=\"file:///etc/hostname\">Laptop",
                                          "Anna & Ben", "<p>Zeile</p>"};
  std::vector<std::string> ids;
  double now = station.clock.now();
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto job = historyJob(host.id, "Brief", JobPhase::printing, now - 60.0 * double(i + 1));
    job.sender = PrintSender{"Anna", names[i]};
    station.writeJob(job);
    ids.push_back(job.id);
  }
  station.start();
  OpenHistory history(*station.model);
  RowTips tips(history);
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(tips.at(tips.parts(ids[i]).sender.center()), QString::fromStdString(names[i]));
  }
}

// The number of lines a text takes at width, wrapped at word boundaries and,
// where a word is longer than the line, anywhere in it.
int linesAt(const QString& text, const QFont& font, int width) {
  QTextLayout layout(text, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  int lines = 0;
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    ++lines;
  }
  layout.endLayout();
  return lines;
}

// A title of the longest kind the engine keeps (200 characters) and a file
// name without a space: every line of each is in the heading, inside the sheet.
TEST(History, LongTitlesShowEveryLine) {
  QString words;
  while (words.size() < 200) words += QStringLiteral("Jahresabschluss Rechnungsprüfung ");
  words.truncate(200);
  QString fileName = QStringLiteral("Quartalsbericht_2024_Vertrieb_Nord_");
  while (fileName.size() < 116) fileName += QStringLiteral("Anhang_");
  fileName.truncate(116);
  fileName += QStringLiteral(".pdf");

  HistoryHarness station;
  auto host = historyConnection(StationRole::host, "Büro-Laser", false);
  station.connections = {host};
  std::vector<std::pair<QString, std::string>> titles;
  double now = station.clock.now();
  for (const QString& title : {words, fileName}) {
    auto job = historyJob(host.id, title.toStdString(), JobPhase::completed,
                          now - 60.0 * double(titles.size() + 1));
    station.writeJob(job);
    titles.emplace_back(title, job.id);
  }
  station.start();
  OpenHistory history(*station.model);
  for (const auto& [title, id] : titles) {
    SCOPED_TRACE(title.toStdString());
    JobDetailView* sheet = history.openDetail(id);
    ASSERT_TRUE(sheet);
    QLabel* label = sheet->heading()->titleLabel();
    EXPECT_EQ(label->text(), title);
    QRect inSheet(label->mapTo(sheet, QPoint(0, 0)), label->size());
    EXPECT_TRUE(sheet->rect().contains(inSheet)) << "cut at the sheet's edge";
    int lines = linesAt(title, label->font(), label->contentsRect().width());
    EXPECT_GE(lines, 3);
    QFontMetrics metrics(label->font());
    EXPECT_GE(label->contentsRect().height(),
              (lines - 1) * metrics.lineSpacing() + metrics.height())
        << lines << " lines";
    // The last line is drawn: ink in its band.
    QImage image = label->grab().toImage();
    QRgb background = image.pixel(image.width() - 1, image.height() - 1);
    int inked = 0;
    int bandTop = (lines - 1) * metrics.lineSpacing();
    for (int y = bandTop; y < std::min(image.height(), bandTop + metrics.height()); ++y)
      for (int x = 0; x < image.width(); ++x) inked += image.pixel(x, y) != background;
    EXPECT_GT(inked, 20) << "the last line";
    history.closeDetail();
  }
}

TEST(History, DetailSheetOfEveryKind) {
  StationOfEveryKind every;
  OpenHistory history(*every.station.model);
  bool shot = false;
  for (const Expected& e : every.expected) {
    SCOPED_TRACE(e.title.toStdString());
    JobDetailView* sheet = history.openDetail(e.id);
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->job().id, e.id);
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->parentWidget(), history.window.data());
    EXPECT_EQ(sheet->width(), 510);
    expectAsHighAsItsContent(sheet);
    EXPECT_EQ(sheet->heading()->titleLabel()->text(), e.title);
    EXPECT_EQ(sheet->heading()->subtitleLabel()->text(), e.printer);
    EXPECT_EQ(sheet->directionValue()->text(), e.direction);
    EXPECT_EQ(sheet->senderRow()->isVisible(), e.senderLine.has_value());
    if (e.senderLine) EXPECT_EQ(sheet->senderValue()->text(), e.sheetSender);
    EXPECT_EQ(sheet->senderComputerRow()->isVisible(), e.sheetComputer.has_value());
    if (e.sheetComputer) EXPECT_EQ(sheet->senderComputerValue()->text(), *e.sheetComputer);
    EXPECT_EQ(sheet->statusText()->text(), e.phase);
    EXPECT_EQ(sheet->statusSymbol(), e.sheetSymbol);
    EXPECT_EQ(sheet->message()->isVisible(), e.message.has_value());
    if (e.message) EXPECT_EQ(sheet->message()->text(), *e.message);
    EXPECT_EQ(sheet->hint()->isVisible(), e.hint.has_value());
    if (e.hint) EXPECT_EQ(sheet->hint()->text(), *e.hint);
    // Reported one minute after creation, shown in the report's own form.
    EXPECT_TRUE(sheet->lastReportValue()->text().startsWith(q("03.06.24, 1")))
        << sheet->lastReportValue()->text().toStdString();
    EXPECT_TRUE(sheet->closeButton()->isDefault());
    EXPECT_EQ(sheet->closeButton()->text(), q("Schließen"));
    if (!shot) {
      saveScreenshot(sheet, "history-detail.png");
      shot = true;
    }
    history.closeDetail();
  }
}

TEST(History, OneSheetAtATimeAndReturnClosesIt) {
  StationOfEveryKind every;
  OpenHistory history(*every.station.model);
  const std::string& first = every.expected[0].id;
  const std::string& second = every.expected[1].id;

  // A double click, as the platform delivers it (press, release, press,
  // double click, release), opens one sheet.
  QWidget* viewport = history.list()->viewport();
  QPoint point = history.list()->visualRect(history.indexOf(first)).center();
  QTest::mouseClick(viewport, Qt::LeftButton, {}, point);
  QTest::mousePress(viewport, Qt::LeftButton, {}, point);
  QTest::mouseDClick(viewport, Qt::LeftButton, {}, point);
  QTest::mouseRelease(viewport, Qt::LeftButton, {}, point);
  ASSERT_TRUE(InterfaceHarness::runUntil([&] { return history.view()->detail() != nullptr; }));
  QPointer<JobDetailView> sheet = history.view()->detail();
  auto countSheets = [] {
    int sheets = 0;
    for (QWidget* widget : QApplication::topLevelWidgets())
      sheets += qobject_cast<JobDetailView*>(widget) && widget->isVisible();
    return sheets;
  };
  EXPECT_EQ(countSheets(), 1);

  // Choosing another row while it is open changes nothing.
  history.view()->choose(history.indexOf(second));
  history.click(second);
  QCoreApplication::processEvents();
  EXPECT_EQ(history.view()->detail(), sheet.data());
  EXPECT_EQ(sheet->job().id, first);
  EXPECT_EQ(countSheets(), 1);

  // Return is the default button's.
  QTest::keyClick(sheet, Qt::Key_Return);
  ASSERT_TRUE(InterfaceHarness::runUntil([&] { return !sheet; }));
  EXPECT_FALSE(history.view()->detail());

  // From the keyboard: Return on the current row opens its sheet.
  history.list()->setFocus();
  history.list()->setCurrentIndex(history.indexOf(second));
  QTest::keyClick(history.list(), Qt::Key_Return);
  ASSERT_TRUE(InterfaceHarness::runUntil([&] { return history.view()->detail() != nullptr; }));
  EXPECT_EQ(history.view()->detail()->job().id, second);
  QTest::keyClick(history.view()->detail(), Qt::Key_Escape);
  ASSERT_TRUE(InterfaceHarness::runUntil([&] { return !history.view()->detail(); }));
}

TEST(History, AnOpenSheetFollowsItsJob) {
  StationOfEveryKind every;
  OpenHistory history(*every.station.model);
  const Expected& printing = every.expected[0];
  JobDetailView* sheet = history.openDetail(printing.id);
  ASSERT_TRUE(sheet);
  QPointer<JobDetailView> same = sheet;
  QString reported = sheet->lastReportValue()->text();

  every.station.clock.advance(3600);
  every.station.changePhase(printing.id, JobPhase::completed,
                            {.message = std::string("Gedruckt"), .printerReasons = "none"});
  ASSERT_TRUE(same);
  EXPECT_TRUE(sheet->isVisible());
  EXPECT_EQ(sheet->statusText()->text(), q("Vom Drucksystem abgeschlossen gemeldet"));
  EXPECT_EQ(sheet->statusSymbol(), Symbol::infoCircle);
  EXPECT_EQ(sheet->message()->text(), q("Gedruckt"));
  EXPECT_TRUE(sheet->message()->isVisible());
  EXPECT_FALSE(sheet->hint()->isVisible()) << "the printer's reasons were replaced";
  EXPECT_NE(sheet->lastReportValue()->text(), reported);
  EXPECT_EQ(sheet->lastReportValue()->text(), q("03.06.24, 13:05"));
  expectAsHighAsItsContent(sheet);
  // The row changed with it.
  EXPECT_EQ(history.role(printing.id, JobListModel::phaseTextRole),
            q("Vom Drucksystem abgeschlossen gemeldet"));
  EXPECT_EQ(history.rows()->data(history.indexOf(printing.id), JobListModel::phaseSymbolRole),
            static_cast<int>(Symbol::checkmarkCircle));
}

TEST(History, APurgedJobsSheetStaysUntilClosedItsRowGoes) {
  HistoryHarness station;
  station.settings->setInteger("historyRetentionDays", 7);
  auto host = historyConnection(StationRole::host, "Büro-Laser", false);
  station.connections = {host};
  double now = station.clock.now();
  auto done = historyJob(host.id, "Rechnung", JobPhase::completed, now - 3600);
  done.sender = PrintSender{"Anna Berg", "Annas Laptop"};
  auto waiting = historyJob(host.id, "Plakat", JobPhase::paused, now - 7200);
  station.writeJob(done);
  station.writeJob(waiting);
  station.start();
  OpenHistory history(*station.model);
  ASSERT_EQ(history.rows()->rowCount(), 2);
  JobDetailView* sheet = history.openDetail(done.id);
  ASSERT_TRUE(sheet);
  QPointer<JobDetailView> open = sheet;

  // Eight days on, the engine's next pass purges the finished job (the
  // paused one is kept: it has not finished).
  station.clock.advance(8 * 86400);
  ASSERT_TRUE(InterfaceHarness::runUntil([&] {
    station.await(station.model->engine()->tick());
    station.await(station.model->reload());
    return history.rows()->rowOf(done.id) < 0;
  }));
  EXPECT_EQ(history.rows()->rowCount(), 1);
  EXPECT_EQ(history.rows()->job(0).id, waiting.id);
  EXPECT_FALSE(std::filesystem::exists(station.root() / "jobs" / (done.id + ".json")));

  ASSERT_TRUE(open);
  EXPECT_TRUE(sheet->isVisible());
  EXPECT_EQ(sheet->job().id, done.id);
  EXPECT_EQ(sheet->heading()->titleLabel()->text(), q("Rechnung"));
  EXPECT_EQ(sheet->heading()->subtitleLabel()->text(), q("Büro-Laser"));
  EXPECT_EQ(sheet->statusText()->text(), q("Vom Drucksystem abgeschlossen gemeldet"));
  EXPECT_EQ(sheet->senderValue()->text(), q("Anna Berg"));
  // Later copies leave it as it is, until "Schließen".
  station.await(station.model->reload());
  EXPECT_TRUE(open && sheet->isVisible());
  history.closeDetail();
}

TEST(History, ALongListKeepsScrollAndFocusWhenARowChanges) {
  HistoryHarness station;
  auto host = historyConnection(StationRole::host, "Büro-Laser", false);
  auto peer = historyConnection(StationRole::peer, "Drucker Anna", true);
  station.connections = {host, peer};
  double now = station.clock.now();
  for (int i = 0; i < 300; ++i) {
    auto job = historyJob(i % 2 ? host.id : peer.id, "Auftrag " + std::to_string(i),
                          JobPhase::pending, now - 60.0 * i);
    if (i % 2) job.sender = PrintSender{"Anna Berg", "Annas Laptop"};
    station.writeJob(job);
  }
  station.start();
  OpenHistory history(*station.model);
  ASSERT_EQ(history.rows()->rowCount(), 300);
  QListView* list = history.list();
  QScrollBar* scroll = list->verticalScrollBar();
  ASSERT_GT(scroll->maximum(), 0);
  scroll->setValue(scroll->maximum() / 2);
  QPoint middle = list->viewport()->rect().center();
  QModelIndex under = list->indexAt(middle);
  ASSERT_TRUE(under.isValid());
  ASSERT_GT(under.row(), 100);
  ASSERT_LT(under.row(), 200);
  list->setFocus();
  list->setCurrentIndex(under);
  QTest::mouseMove(list->viewport(), middle);
  std::string focused = history.rows()->job(under.row()).id;
  int scrolled = scroll->value();
  ASSERT_TRUE(list->hasFocus());

  QSignalSpy changed(history.rows(), &QAbstractItemModel::dataChanged);
  QSignalSpy inserted(history.rows(), &QAbstractItemModel::rowsInserted);
  QSignalSpy removed(history.rows(), &QAbstractItemModel::rowsRemoved);
  QSignalSpy moved(history.rows(), &QAbstractItemModel::rowsMoved);
  QSignalSpy reset(history.rows(), &QAbstractItemModel::modelReset);
  QSignalSpy layout(history.rows(), &QAbstractItemModel::layoutChanged);

  // Several copies of the same jobs, then one with the focused job printing.
  station.await(station.model->reload());
  station.await(station.model->reload());
  EXPECT_EQ(changed.count(), 0) << "unchanged copies change no row";
  station.changePhase(focused, JobPhase::printing);
  ASSERT_EQ(changed.count(), 1);
  EXPECT_EQ(changed.at(0).at(0).toModelIndex(), under);
  EXPECT_EQ(changed.at(0).at(1).toModelIndex(), under);
  EXPECT_EQ(history.role(focused, JobListModel::phaseTextRole), q("Drucksystem verarbeitet"));
  EXPECT_EQ(inserted.count() + removed.count() + moved.count() + reset.count() + layout.count(), 0);

  QCoreApplication::processEvents();
  EXPECT_EQ(scroll->value(), scrolled);
  EXPECT_EQ(history.rows()->job(list->currentIndex().row()).id, focused);
  EXPECT_EQ(history.rows()->job(list->indexAt(middle).row()).id, focused);
  EXPECT_TRUE(list->hasFocus());
}

}  // namespace
}  // namespace kv::ui
