/*
 * The WS-Security header of each request: a timestamp window and the login token. Times are taken
 * in the workstation's zone and written with the offset they carry. refreshWindow must run before
 * each writeSecurity so that each request's window starts at its own sending time.
 */
#include "SoapSecurity.h"

#include "Platform.h"

#include <QXmlStreamWriter>

namespace serverlink {

QString timeText(const QDateTime& dateTime)
{
    QString text = dateTime.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    // The offset is in seconds. For example, -12600 gives 210 minutes and so "-03:30"; any seconds
    // beyond whole minutes are dropped.
    const int offset = dateTime.offsetFromUtc();
    if (offset == 0)
        return text + QLatin1Char('Z');
    const int minutes = qAbs(offset) / 60;
    return text + (offset > 0 ? QLatin1Char('+') : QLatin1Char('-'))
           + QStringLiteral("%1:%2").arg(minutes / 60, 2, 10, QLatin1Char('0')).arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QDateTime currentLocalDateTime()
{
    return platform::currentDateTimeUtc().toTimeZone(platform::localTimeZone());
}

void refreshWindow(Security& security)
{
    security.Timestamp.Created.dateTime = currentLocalDateTime();
    // Real elapsed time, so a daylight-saving change inside the window cannot shorten it.
    security.Timestamp.Expires.dateTime = currentLocalDateTime().addSecs(kWindowSeconds);
}

void writeSecurity(QXmlStreamWriter& writer, const Security& security)
{
    const QString wsse = QString::fromLatin1(kWsseNamespace);
    const QString wsu = QString::fromLatin1(kWsuNamespace);
    // Namespaces declared before the start element land on Security itself, so wsse and wsu are
    // declared right there.
    writer.writeNamespace(wsse, QStringLiteral("wsse"));
    writer.writeNamespace(wsu, QStringLiteral("wsu"));
    writer.writeStartElement(wsse, QStringLiteral("Security"));
    writer.writeStartElement(wsu, QStringLiteral("Timestamp"));
    writer.writeTextElement(wsu, QStringLiteral("Created"), timeText(security.Timestamp.Created.dateTime));
    writer.writeTextElement(wsu, QStringLiteral("Expires"), timeText(security.Timestamp.Expires.dateTime));
    writer.writeEndElement();
    writer.writeStartElement(wsse, QStringLiteral("UsernameToken"));
    writer.writeTextElement(wsse, QStringLiteral("Username"), security.UsernameToken.Username);
    writer.writeTextElement(wsse, QStringLiteral("Password"), security.UsernameToken.Password);
    writer.writeEndElement();
    // This closes Security and leaves the writer inside the caller's Header element.
    writer.writeEndElement();
}

}  // namespace serverlink
