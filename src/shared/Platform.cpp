/*
 * Wraps operating-system calls behind one interface for the shared data folder, local addresses,
 * SIGPIPE handling, session identity, working-set trimming and socket polling. It also holds
 * process-wide overrides of the time zone and the current time under one mutex. localTimeZone,
 * standardBiasMinutes and currentDateTimeUtc consult these overrides before falling back to system
 * values.
 */
#include "Platform.h"

#include <QDir>
#include <QHostAddress>
#include <QMutex>
#include <QNetworkInterface>
#include <QStandardPaths>

#ifdef Q_OS_WIN
#include <winsock2.h>  // before windows.h
#include <shlobj.h>
#include <windows.h>
#else
#include <csignal>
#include <poll.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <mutex>

namespace platform {
namespace {
QMutex overrideMutex;
std::optional<QTimeZone> zoneOverride;
std::optional<QDateTime> nowOverride;
}  // namespace

// On Windows an empty SHGetFolderPathW result falls back to the ProgramData variable. Elsewhere it
// uses the first generic data location, or the home folder, with trailing slashes removed except
// for a lone "/".
QString commonAppDataFolder()
{
#ifdef Q_OS_WIN
    wchar_t path[MAX_PATH] = {};
    if (SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, path)))
        return QDir::fromNativeSeparators(QString::fromWCharArray(path));
    return QDir::fromNativeSeparators(qEnvironmentVariable("ProgramData"));
#else
    const QStringList locations = QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation);
    QString folder = locations.isEmpty() ? QDir::homePath() : locations.first();
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    return folder;
#endif
}

// Only non-loopback IPv4 addresses, in the order QNetworkInterface reports them.
QStringList localIpAddresses()
{
    QStringList result;
    for (const QHostAddress& address : QNetworkInterface::allAddresses()) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback())
            result << address.toString();
    }
    return result;
}

void ignoreBrokenPipe()
{
#ifndef Q_OS_WIN
    static std::once_flag once;
    // With SIGPIPE ignored, writing to a closed socket fails with an error instead of ending the
    // process; call_once keeps concurrent first callers from racing.
    std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
#endif
}

QString sessionKey()
{
#ifdef Q_OS_WIN
    DWORD session = 0;
    ProcessIdToSessionId(GetCurrentProcessId(), &session);
    return qEnvironmentVariable("USERDOMAIN") + u'\\' + qEnvironmentVariable("USERNAME") + u'#'
        + QString::number(session);
#else
    return QString::number(::getuid());
#endif
}

bool fileNamesIgnoreCase()
{
#ifdef Q_OS_WIN
    return true;
#else
    return false;
#endif
}

void trimWorkingSet()
{
#ifdef Q_OS_WIN
    if (HANDLE process = OpenProcess(PROCESS_ALL_ACCESS, FALSE, GetCurrentProcessId())) {
        // Passing SIZE_T(-1) for both limits asks Windows to remove as many pages as possible from
        // the working set.
        SetProcessWorkingSetSize(process, SIZE_T(-1), SIZE_T(-1));
        CloseHandle(process);
    }
#endif
}

namespace {
// Returns true when poll reports any event before the timeout, error or hang-up included. On POSIX
// an interrupted call is retried with the full timeout again.
bool waitFor(qintptr socket, int timeoutMs, short events)
{
#ifdef Q_OS_WIN
    WSAPOLLFD p{SOCKET(socket), events, 0};
    return WSAPoll(&p, 1, timeoutMs) > 0;
#else
    pollfd p{int(socket), events, 0};
    int n = 0;
    do {
        n = ::poll(&p, 1, timeoutMs);
    } while (n < 0 && errno == EINTR);
    return n > 0;
#endif
}
}  // namespace

bool waitReadable(qintptr socket, int timeoutMs) { return waitFor(socket, timeoutMs, POLLIN); }

bool waitWritable(qintptr socket, int timeoutMs) { return waitFor(socket, timeoutMs, POLLOUT); }

QTimeZone localTimeZone()
{
    QMutexLocker lock(&overrideMutex);
    return zoneOverride ? *zoneOverride : QTimeZone::systemTimeZone();
}

void setLocalTimeZoneOverride(std::optional<QTimeZone> zone)
{
    QMutexLocker lock(&overrideMutex);
    zoneOverride = std::move(zone);
}

// Minutes added to local standard time to reach UTC, in the sign of the Windows bias. For a UTC+3
// zone the offset is 10800 s, which gives -180.
int standardBiasMinutes()
{
    std::optional<QTimeZone> zone;
    {
        QMutexLocker lock(&overrideMutex);
        zone = zoneOverride;
    }
    // Outside the lock: currentDateTimeUtc() takes the same (non-recursive) mutex.
    if (zone)
        return -zone->standardTimeOffset(currentDateTimeUtc()) / 60;
#ifdef Q_OS_WIN
    TIME_ZONE_INFORMATION info;
    GetTimeZoneInformation(&info);
    return int(info.Bias + info.StandardBias);
#else
    return -QTimeZone::systemTimeZone().standardTimeOffset(currentDateTimeUtc()) / 60;
#endif
}

QDateTime currentDateTimeUtc()
{
    {
        QMutexLocker lock(&overrideMutex);
        if (nowOverride)
            return nowOverride->toUTC();
    }
    return QDateTime::currentDateTimeUtc();
}

void setCurrentDateTimeOverride(std::optional<QDateTime> utc)
{
    QMutexLocker lock(&overrideMutex);
    nowOverride = std::move(utc);
}

}  // namespace platform
