#include "DateTimeText.h"

#include "Platform.h"

#include <QLocale>

QString dateTimeText(const QDateTime& local)
{
    const QLocale locale = QLocale::system();
    return locale.toString(local.date(), QLocale::ShortFormat) + QLatin1Char(' ')
        + locale.toString(local.time(), QLocale::LongFormat);
}

QString currentDateTimeText()
{
    return dateTimeText(platform::currentDateTimeUtc().toTimeZone(platform::localTimeZone()));
}
