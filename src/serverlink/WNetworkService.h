#pragma once

#include "SoapSecurity.h"
#include "VlError.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <stdexcept>

// The part of the access-control server's network-configuration service (contract
// IWNetworkService, SOAP 1.1 document/literal wrapped over HTTPS) that the tool uses.
namespace serverlink {

// The service namespace: the contract namespace, and the root of every SOAP action.
inline constexpr char kServiceNamespace[] = "http://schemas.marovex.com/vorlane/2017/wnetwork";
QString soapAction(const QString& operation);  // kServiceNamespace + "/IWDataService/" + operation

inline constexpr char kSoapEnvelopeNamespace[] = "http://schemas.xmlsoap.org/soap/envelope/";
inline constexpr char kXsiNamespace[] = "http://www.w3.org/2001/XMLSchema-instance";
inline constexpr char kSerializationNamespace[] = "http://schemas.microsoft.com/2003/10/Serialization/";
inline constexpr char kArraysNamespace[] = "http://schemas.microsoft.com/2003/10/Serialization/Arrays";
inline constexpr char kEntityNamespace[] = "http://schemas.datacontract.org/2004/07/Marovex.Vorlane.DAL.Entities.Entity";
inline constexpr char kDriverNamespace[] = "http://schemas.datacontract.org/2004/07/Marovex.Vorlane.DAL.Entities.Driver";

// Any failure of a call: transport, time-out, HTTP status, SOAP fault, an answer that cannot be read.
class ESoapError : public EVlError {
public:
    explicit ESoapError(const QString& message) : EVlError("ESoapError", message) {}
};

// Records of the answers. Every element is optional on the wire: an absent or nil text is nullopt.
enum class ServerType { DeviceServer, OperationCoordinator, DataServer, WNetworkServer, ResourceBroker, CloudDispatcher };
enum class DeviceStateEnum { OK, Malfunction, WrongDriverType, Activating, Shutdowning, Shutdowned };

QString serverTypeName(ServerType type);
QString deviceStateName(DeviceStateEnum state);

struct WNetInfo {
    std::optional<QString> GatewayUrl;
    std::optional<QString> Id;
    std::optional<bool> IsAttached;
};

struct WServerInfo {
    std::optional<QString> Id;
    std::optional<QString> IdNet;
    std::optional<bool> IsAttached;
    std::optional<serverlink::ServerType> ServerType;  // absent counts as DeviceServer
    std::optional<QString> Url;
};

struct WResourcePropertyValue {
    std::optional<QDateTime> LastUpdated;
    std::optional<QString> PropertyName;
    std::optional<QString> Value;
};

struct WDriverFullInfo {
    std::optional<QString> DeviceServerId;
    std::optional<QString> DriverType;
    std::optional<QList<QString>> FilterTagIds;
    std::optional<QString> Id;
    std::optional<bool> IsActive;
    std::optional<bool> IsUnknownID;
    std::optional<QString> Name;
    std::optional<QString> ParentId;
    std::optional<QString> ParentPropertyName;
    std::optional<QList<WResourcePropertyValue>> Properties;
    std::optional<DeviceStateEnum> State;
    std::optional<QList<WResourcePropertyValue>> States;
};

// The items of an operation's answer as received (the SOAP envelope), without a connection;
// a fault, or an answer that cannot be read, raises ESoapError.
QList<WNetInfo> decodeGetAllNets(const QByteArray& answer);
QList<WServerInfo> decodeGetNetServers(const QByteArray& answer);
QList<WDriverFullInfo> decodeGetServerDriversFullInfo(const QByteArray& answer);

// One session with the server: three blocking calls, each carrying the full security header
// with a fresh validity window. Not for concurrent use.
class WNetworkService {
public:
    static constexpr int kConnectTimeoutMs = 15000;
    static constexpr int kReceiveTimeoutMs = 20000;

    // ServerAddress is used as typed: host or IP, optionally ":" and a port.
    WNetworkService(const QString& ServerAddress, const QString& login, const QString& password);
    ~WNetworkService();
    WNetworkService(const WNetworkService&) = delete;
    WNetworkService& operator=(const WNetworkService&) = delete;

    void setTimeouts(int connectMs, int receiveMs);
    QString endpoint() const;  // "https://" + address + "/WNetworkServer/WNetworkService.svc"
    const serverlink::Security& Security() const { return m_security; }

    // Each returns the decoded items or throws ESoapError.
    QList<WNetInfo> GetAllNets();
    QList<WServerInfo> GetNetServers(const QString& id);
    QList<WDriverFullInfo> GetServerDriversFullInfo(const QString& serverID,
                                                    const std::optional<QString>& workplaceModuleId);

private:
    QByteArray call(const QString& operation, const QList<std::pair<QString, std::optional<QString>>>& parameters);

    QString m_address;
    serverlink::Security m_security;
    int m_connectTimeoutMs = kConnectTimeoutMs;
    int m_receiveTimeoutMs = kReceiveTimeoutMs;
};

}  // namespace serverlink
