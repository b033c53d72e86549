/*
 * Discovery makes three requests to the access-control server: the nets, the servers of the first
 * net, and the full driver list of that net's first device server. Among the drivers, reader
 * drivers with biometrics enabled and face-recognition drivers give terminal addresses, each kept
 * only once and in the order found. Two "key=value" lists connect each address to a driver id and
 * each driver id to a name. The lookup helper then turns each address into its access point's
 * name. A server error becomes false, with its text placed in options.error when that pointer is
 * set.
 */
#include "Discovery.h"

#include "WNetworkService.h"

namespace serverlink {

namespace {

// The driver-type and property constants are plain Latin-1 text.
QString lit(const char* text) { return QString::fromLatin1(text); }

// "name=value" lines looked up by name without regard to letter case; the first line wins.
QString lookup(const QStringList& lines, const QString& key)
{
    for (const QString& line : lines) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        const QString name = eq < 0 ? line : line.left(eq);
        if (name.compare(key, Qt::CaseInsensitive) == 0)
            return eq < 0 ? QString() : line.mid(eq + 1);
    }
    return {};
}

// An address that may become the candidate: not the loopback the server uses for "none",
// and not already found.
bool takesAddress(const WResourcePropertyValue& p, const QStringList& found)
{
    // Only the address property counts; a property whose name is nil compares as empty and is
    // skipped.
    if (p.PropertyName.value_or(QString()) != lit(kFaceAddressProperty))
        return false;
    const QString value = p.Value.value_or(QString());
    // Compared against the addresses collected so far, so when two drivers report the same
    // address, the second one gets no candidate and is dropped.
    return value != lit(kNeverTakenAddress) && !found.contains(value, Qt::CaseInsensitive);
}

}  // namespace

bool GetIpFromServerVl(const QString& ServIP, const QString& login, const QString& pass, QStringList& ListIp,
                       TDriverInfoList& DriverInfoList, const DiscoveryOptions& options)
{
    if (ServIP.isEmpty() || login.isEmpty()) {
        if (options.error)
            *options.error = QStringLiteral("No server address or login");
        return false;
    }
    // Every server call below comes before the first append, so a false result from inside the try
    // leaves ListIp empty, while DriverInfoList is untouched.
    ListIp = QStringList();
    try {
        // Each request opens a connection of its own, and each carries these timeouts.
        WNetworkService session(ServIP, login, pass);
        session.setTimeouts(options.connectTimeoutMs, options.receiveTimeoutMs);

        const QList<WNetInfo> nets = session.GetAllNets();
        if (nets.isEmpty())
            throw ESoapError(QStringLiteral("The server lists no net"));
        // Only the first net is used; a nil Id becomes an empty id.
        const QString netId = nets.first().Id.value_or(QString());

        QString serverId;
        for (const WServerInfo& server : session.GetNetServers(netId)) {
            // A server whose type is nil counts as a device server, and the first match wins. With
            // none, serverId stays empty and the drivers request is sent with an empty id.
            if (server.ServerType.value_or(ServerType::DeviceServer) == ServerType::DeviceServer) {
                serverId = server.Id.value_or(QString());
                break;
            }
        }

        // The nullopt module id goes out as an xsi:nil element, which means no module filter.
        const QList<WDriverFullInfo> drivers = session.GetServerDriversFullInfo(serverId, std::nullopt);
        // addressToDriver holds "address=driver id" lines, and driverNames holds "driver id=name"
        // lines.
        QStringList addressToDriver;
        QStringList driverNames;
        for (const WDriverFullInfo& driver : drivers) {
            const QString type = driver.DriverType.value_or(QString());
            const QString id = driver.Id.value_or(QString());
            const QList<WResourcePropertyValue> properties = driver.Properties.value_or(QList<WResourcePropertyValue>());

            // The full type strings, including their version parts, must match exactly.
            if (type == lit(kReaderDriverType)) {
                QString candidate;
                bool biometrics = false;
                // The address and the biometrics flag may come in either order; when several
                // address properties qualify, the last one wins.
                for (const WResourcePropertyValue& p : properties) {
                    if (takesAddress(p, ListIp))
                        candidate = p.Value.value_or(QString());
                    if (p.PropertyName.value_or(QString()) == lit(kBiometricsProperty)
                        && p.Value.value_or(QString()) == lit(kBiometricsOn))
                        biometrics = true;
                }
                if (!candidate.isEmpty() && biometrics) {
                    ListIp.append(candidate);
                    // A reader is linked through its ParentId, so its access-point name is its
                    // parent driver's name.
                    addressToDriver.append(candidate + QLatin1Char('=') + driver.ParentId.value_or(QString()));
                }
            }

            if (type == lit(kFaceDriverType)) {
                QString candidate;
                for (const WResourcePropertyValue& p : properties) {
                    if (takesAddress(p, ListIp))
                        candidate = p.Value.value_or(QString());
                    // A face driver contributes its own name from its Name property, but only when
                    // that value is not nil.
                    if (p.PropertyName.value_or(QString()) == lit(kNameProperty) && p.Value)
                        driverNames.append(id + QLatin1Char('=') + *p.Value);
                }
                if (!candidate.isEmpty()) {
                    ListIp.append(candidate);
                    addressToDriver.append(candidate + QLatin1Char('=') + id);
                }
            }

            // Every driver type that contains the mark and has a Name adds an "id=name" line,
            // readers included; when lookup meets a duplicate id, the first line wins.
            if (type.contains(lit(kAcsDriverMark)) && driver.Name)
                driverNames.append(id + QLatin1Char('=') + *driver.Name);
        }

        TDriverInfoList found;
        found.reserve(ListIp.size());
        for (const QString& ip : std::as_const(ListIp)) {
            TDriverInfo info;
            info.ip = ip;
            info.contrname = lookup(driverNames, lookup(addressToDriver, ip));
            found.append(info);
        }
        // The result is assigned only once the whole list is built, so a failure never leaves
        // DriverInfoList half-filled.
        DriverInfoList = found;
        return true;
    } catch (const ESoapError& e) {
        if (options.error)
            *options.error = e.text();
        return false;
    }
}

}  // namespace serverlink
