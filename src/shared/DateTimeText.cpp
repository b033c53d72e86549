#include "DateTimeText.h"

#include "Platform.h"

#include <QLocale>

namespace {

// The locale's long time format without its time-zone part: Qt's long format ends in the
// zone name on some systems ("21:44:19 MSK"), which the workstation's own format never shows.
QString longTimeFormatWithoutZone(const QLocale& locale)
{
    const QString format = locale.timeFormat(QLocale::LongFormat);
    QString out;
    bool quoted = false;
    for (const QChar c : format) {
        if (c == QLatin1Char('\''))
            quoted = !quoted;
        if (!quoted && c == QLatin1Char('t'))
            continue;
        out += c;
    }
    return out.trimmed();
}

}  // namespace

QString dateTimeText(const QDateTime& local)
{
    const QLocale locale = QLocale::system();
    return locale.toString(local.date(), QLocale::ShortFormat) + QLatin1Char(' ')
        + locale.toString(local.time(), longTimeFormatWithoutZone(locale));
}

QString longTimeText(const QTime& time)
{
    const QLocale locale = QLocale::system();
    return locale.toString(time, longTimeFormatWithoutZone(locale));
}

QString currentDateTimeText()
{
    return dateTimeText(platform::currentDateTimeUtc().toTimeZone(platform::localTimeZone()));
}
