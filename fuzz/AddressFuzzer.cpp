// The two address checks on any text: the command line's -t value and the window's IPv4
// check. An accepted address that the system's resolver reads as a number must be four
// decimal octets reaching the terminal they name: the resolver reads "010" as octal 8 and
// "0x7f.1" as 127.0.0.1, so it is read here the resolver's way and compared with the decimal
// reading. The command line's key of an accepted address is its own key.
#include "FuzzSupport.h"
#include "IPFunctionLib.h"
#include "TerminalAddress.h"

#include <QStringList>

#include <arpa/inet.h>

namespace {

bool dottedDigits(const QString& host)
{
    if (host.isEmpty())
        return false;
    for (QChar c : host)
        if (c != QLatin1Char('.') && !c.isDigit())
            return false;
    return true;
}

void expectResolverReadsDecimal(const char* what, const QString& host)
{
    const QStringList octets = host.split(QLatin1Char('.'));
    if (octets.size() != 4)
        fuzz::broken(what, QStringLiteral("four octets"), host);
    quint32 decimal = 0;
    for (const QString& o : octets)
        decimal = decimal << 8 | o.toUInt();
    in_addr resolved{};
    if (inet_aton(host.toLatin1().constData(), &resolved) == 0 || ntohl(resolved.s_addr) != decimal)
        fuzz::broken(what, QStringLiteral("%1 (decimal)").arg(decimal), QStringLiteral("%1 as the resolver reads it").arg(ntohl(resolved.s_addr)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = fuzz::utf8(data, size);
    const QString key = terminalKey(text);
    if (!key.isEmpty()) {
        fuzz::expectEqual("a terminal's key is its own key", key, terminalKey(key));
        const QString host = key.left(key.lastIndexOf(QLatin1Char(':')));
        in_addr numeric{};
        if (dottedDigits(host) || inet_aton(host.toLatin1().constData(), &numeric) != 0)
            expectResolverReadsDecimal("a -t address reaches the terminal its digits name", host);
    }
    if (!IsBadIpAddress(text))
        expectResolverReadsDecimal("an address the window takes reaches the terminal its digits name", text);
    return 0;
}
