// The history's dates in the user's locale: the row's date alone, written
// out, and the sheet's numeric date with short time; German for the C and
// POSIX locales, like the texts. The system locale is whatever LANG says when
// the program starts, so that part runs this program again under each LANG.
#include <stdlib.h>
#include <time.h>

#include <QLocale>

#include "InterfaceHarness.h"
#include "QtTestApp.h"
#include "app/ModelTestAccess.h"
#include "fixtures/ProgramRun.h"
#include "ui/JobDates.h"
#include "ui/JobDetailView.h"
#include "ui/JobListModel.h"

// Readable texts in failure messages.
inline void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}

namespace kv::ui {
namespace {

// Before Qt or ICU first look at the zone.
const bool utc = [] {
  setenv("TZ", "UTC", 1);
  tzset();
  return true;
}();

// 2024-06-03 12:05 UTC.
constexpr double created = 1'717'416'300.0;
// 2024-12-24 18:30 UTC.
constexpr double reported = 1'735'065'000.0;

QString q(const char* utf8) {
  return QString::fromUtf8(utf8);
}

struct LocaleCase {
  const char* lang;  // the value of LANG
  const char* date;  // the row's date of `created`
  const char* time;  // the sheet's time of `reported`
};

// ICU's English puts a narrow no-break space before "PM".
const LocaleCase localeCases[] = {
    {"C.UTF-8", "3. Juni 2024", "24.12.24, 18:30"},
    {"POSIX", "3. Juni 2024", "24.12.24, 18:30"},
    {"de_DE.UTF-8", "3. Juni 2024", "24.12.24, 18:30"},
    {"en_US.UTF-8", "June 3, 2024", "12/24/24, 6:30\u202fPM"},
};

TEST(HistoryDates, FormsPerLocale) {
  for (const auto& c : localeCases) {
    SCOPED_TRACE(c.lang);
    QLocale locale =
        JobDates::displayLocale(QLocale(QString::fromLatin1(c.lang).section('.', 0, 0)));
    EXPECT_EQ(JobDates::creationDate(created, locale), q(c.date));
    EXPECT_EQ(JobDates::reportTime(reported, locale), q(c.time));
  }
  // C names no language: German.
  EXPECT_EQ(JobDates::displayLocale(QLocale::c()).language(), QLocale::German);
  EXPECT_EQ(JobDates::displayLocale(QLocale(QLocale::French, QLocale::France)).language(),
            QLocale::French);
}

// Runs in the program started by FollowTheSystemLocale: the row and the sheet
// of one job, as built under this process's LANG.
TEST(HistoryDatesUnderLang, RowAndSheet) {
  const char* expectedDate = getenv("KV_EXPECTED_DATE");
  const char* expectedTime = getenv("KV_EXPECTED_TIME");
  if (!expectedDate || !expectedTime) GTEST_SKIP() << "runs under a chosen LANG only";
  test::InterfaceHarness harness;
  StoredPrintJob job;
  job.id = "0f0c8c52-6e8f-4d55-a3a1-3b7b4a1f2c10";
  job.room = "9d2b1f3e-0c7a-4b7e-8f51-2a6d3c4b5e61";
  job.title = "Brief";
  job.createdAt = created;
  job.report.phase = JobPhase::completed;
  job.report.updatedAt = reported;
  ApplicationModelTestAccess(*harness.model).jobs({job});

  JobListModel rows(*harness.model);
  ASSERT_EQ(rows.rowCount(), 1);
  EXPECT_EQ(rows.data(rows.index(0), JobListModel::dateRole).toString(), q(expectedDate));
  QWidget window;
  auto* sheet = new JobDetailView(*harness.model, job, &window);
  EXPECT_EQ(sheet->lastReportValue()->text(), q(expectedTime));
  delete sheet;
}

TEST(HistoryDates, FollowTheSystemLocale) {
  if (getenv("KV_EXPECTED_DATE")) GTEST_SKIP() << "already under a chosen LANG";
  for (const auto& c : localeCases) {
    SCOPED_TRACE(c.lang);
    std::vector<std::string> env = test::currentEnvironment({
        std::string("LANG=") + c.lang,
        "LC_ALL",
        "LC_TIME",
        "LC_NUMERIC",
        "LC_MESSAGES",
        "LANGUAGE",
        "TZ=UTC",
        std::string("KV_EXPECTED_DATE=") + c.date,
        std::string("KV_EXPECTED_TIME=") + c.time,
    });
    test::ProgramRun run =
        test::runProgram({std::filesystem::read_symlink("/proc/self/exe").string(),
                          "--gtest_filter=HistoryDatesUnderLang.*"},
                         env, "", std::chrono::seconds(60));
    EXPECT_EQ(run.exitStatus, 0) << run.output << run.errors;
    EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
  }
}

}  // namespace
}  // namespace kv::ui
