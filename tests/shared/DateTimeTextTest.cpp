// The date-time text of state cells and log lines: the workstation's short date and long
// time, with no time-zone name after the time (Qt's long format adds one on some systems).

#include "DateTimeText.h"

#include <gtest/gtest.h>

#include <QLocale>
#include <QRegularExpression>
#include <QTimeZone>

TEST(DateTimeText, ShortDateBlankLongTimeWithoutZone)
{
    const QTimeZone zone("Europe/Moscow");
    const QDateTime moment(QDate(2024, 3, 5), QTime(14, 7, 9), zone);
    const QString text = dateTimeText(moment);
    const QLocale locale = QLocale::system();
    EXPECT_TRUE(text.startsWith(locale.toString(moment.date(), QLocale::ShortFormat) + QLatin1Char(' '))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("07:09"))) << text.toStdString();
    EXPECT_FALSE(text.contains(zone.abbreviation(moment))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("Moscow"))) << text.toStdString();
    EXPECT_EQ(text, text.trimmed());
    EXPECT_TRUE(longTimeText(moment.time()).contains(QStringLiteral("07:09")));
    EXPECT_FALSE(longTimeText(moment.time()).contains(QRegularExpression(QStringLiteral("[A-Z]{3}$"))));
}
