#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QTimeZone>

#include <optional>

// The few services that differ between operating systems, and the seams tests use to
// stand in for the clock and the time zone.
namespace platform {

// The all-users application-data folder (CSIDL_COMMON_APPDATA on Windows, the first
// generic data location elsewhere), without a trailing separator.
QString commonAppDataFolder();

// The workstation's IPv4 addresses, loopback excluded, in the order the system lists them.
QStringList localIpAddresses();

// Makes a peer that hangs up while we are still sending an ordinary write error instead of a
// signal that ends the process (POSIX sends SIGPIPE; Windows has no such signal). Idempotent.
void ignoreBrokenPipe();

// Who runs the program, as a key: copies of different users (or Windows sessions) differ.
QString sessionKey();

// Whether the system takes "App.exe" and "app.exe" for the same file.
bool fileNamesIgnoreCase();

// Asks the system to page out what the process does not use right now (Windows; elsewhere
// nothing to do).
void trimWorkingSet();

// Waits up to timeoutMs until the socket has data to read (or has been closed), or room
// to write; false on time-out or error.
bool waitReadable(qintptr socket, int timeoutMs);
bool waitWritable(qintptr socket, int timeoutMs);

// The workstation's time zone; tests may replace it.
QTimeZone localTimeZone();
void setLocalTimeZoneOverride(std::optional<QTimeZone> zone);

// Standard bias of the local time zone in minutes, positive west of UTC (daylight saving
// not applied), as the operating system reports it.
int standardBiasMinutes();

// The current time; tests may fix it.
QDateTime currentDateTimeUtc();
void setCurrentDateTimeOverride(std::optional<QDateTime> utc);

}  // namespace platform
