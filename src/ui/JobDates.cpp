#include "ui/JobDates.h"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <map>
#include <memory>
#include <string>

namespace kv::ui::JobDates {

namespace {

// ICU's long date has no weekday ("3. Juni 2024"), which Qt's long format
// always carries; ICU also knows each locale's own date-and-time joining.
enum class Form { creation, report };

const icu::DateFormat* formatter(Form form, const QLocale& locale) {
  // Made once per locale and form: rows format on every paint. Views live on
  // the main thread, but a formatter per thread costs nothing and is safe.
  thread_local std::map<std::pair<int, std::string>, std::unique_ptr<icu::DateFormat>> cache;
  std::string name = locale.name().toStdString();
  auto key = std::make_pair(static_cast<int>(form), name);
  auto found = cache.find(key);
  if (found != cache.end()) return found->second.get();
  icu::Locale icuLocale(name.c_str());
  std::unique_ptr<icu::DateFormat> made(
      form == Form::creation
          ? icu::DateFormat::createDateInstance(icu::DateFormat::kLong, icuLocale)
          : icu::DateFormat::createDateTimeInstance(icu::DateFormat::kShort,
                                                    icu::DateFormat::kShort, icuLocale));
  return cache.emplace(key, std::move(made)).first->second.get();
}

QString format(Form form, double seconds, const QLocale& locale) {
  const icu::DateFormat* dates = formatter(form, locale);
  if (!dates) return {};
  icu::UnicodeString text;
  dates->format(static_cast<UDate>(seconds * 1000.0), text);
  return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

}  // namespace

QLocale displayLocale(const QLocale& system) {
  if (system.language() == QLocale::C) return QLocale(QLocale::German, QLocale::Germany);
  return system;
}

QLocale displayLocale() {
  return displayLocale(QLocale::system());
}

QString creationDate(double seconds, const QLocale& locale) {
  return format(Form::creation, seconds, locale);
}

QString reportTime(double seconds, const QLocale& locale) {
  return format(Form::report, seconds, locale);
}

}  // namespace kv::ui::JobDates
