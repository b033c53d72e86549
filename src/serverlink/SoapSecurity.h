#pragma once

#include <QDateTime>
#include <QString>

class QXmlStreamWriter;

// The WS-Security header that every request to the access-control server carries:
// a validity window and the login with its plain-text password.
namespace serverlink {

inline constexpr char kWsseNamespace[] =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd";
inline constexpr char kWsuNamespace[] =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd";

// Length of the validity window: 1/24 + 1/288 of a day.
inline constexpr qint64 kWindowSeconds = 65 * 60;

// A point of time as the header carries it; held in the workstation's zone so that the
// text shows the local time and the offset in force at that instant.
struct Created {
    QDateTime dateTime;
};
struct Expires {
    QDateTime dateTime;
};

struct Timestamp {
    serverlink::Created Created;
    serverlink::Expires Expires;
};

struct UsernameToken {
    QString Username;
    QString Password;  // sent as plain text, without a Type attribute and without a nonce
};

// The header element itself: mustUnderstand false and no actor, so neither attribute is written.
struct Security {
    serverlink::Timestamp Timestamp;
    serverlink::UsernameToken UsernameToken;
};

// "2026-12-09T17:05:09.250+03:00", or "...Z" when the offset is zero. The offset is the one
// that the date-time itself carries.
QString timeText(const QDateTime& dateTime);

// The current moment in the workstation's time zone (through the platform seams).
QDateTime currentLocalDateTime();

// Starts a new window at this moment: Created now, Expires 65 minutes after a fresh clock reading.
void refreshWindow(Security& security);

// Writes the header element (wsse:Security with its children) at the writer's position.
void writeSecurity(QXmlStreamWriter& writer, const Security& security);

}  // namespace serverlink
