// The two ways the history shows a time: a job's creation date (the date
// alone, written out as in running text: "3. Juni 2024", "June 3, 2024") and a
// report's time (numeric date and short time: "03.06.24, 14:05"). Both follow
// the user's locale (QLocale::system()); the C and POSIX locales, which name no
// language, get German like the interface's texts. Local time zone.
//
//   label->setText(ui::JobDates::creationDate(job.createdAt));
#pragma once

#include <QLocale>
#include <QString>

namespace kv::ui::JobDates {

// The locale dates are written in: the system's, or German for C/POSIX.
QLocale displayLocale();
QLocale displayLocale(const QLocale& system);

// seconds: since 1970, as the records carry times.
QString creationDate(double seconds, const QLocale& locale = displayLocale());
QString reportTime(double seconds, const QLocale& locale = displayLocale());

}  // namespace kv::ui::JobDates
