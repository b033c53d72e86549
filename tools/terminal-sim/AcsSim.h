#pragma once

#include "WNetworkService.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// A stand-in for the access-control server's network-configuration service: SOAP over HTTPS
// on loopback with a certificate made at start, for tests and demos of discovery.

// A self-signed certificate and its key, both PEM, made in memory.
struct SelfSignedPem {
    QByteArray certificate;
    QByteArray privateKey;
};
SelfSignedPem makeSelfSignedCertificate(const QString& commonName);

class AcsSim {
public:
    struct Options {
        QString address = QStringLiteral("127.0.0.1");
        quint16 port = 0;  // 0 picks a free port
        QString login = QStringLiteral("admin");
        QString password = QStringLiteral("admin");
        // The server's clock for the time-window check.
        std::function<QDateTime()> clock;
    };

    // What the service knows: nets, the servers of each net, the drivers of each server.
    struct Model {
        QList<serverlink::WNetInfo> nets;
        QMap<QString, QList<serverlink::WServerInfo>> servers;         // by net id
        QMap<QString, QList<serverlink::WDriverFullInfo>> drivers;     // by server id
    };

    // One request as it arrived.
    struct Request {
        QString path;
        QString soapAction;
        QString contentType;
        QString accept;
        QByteArray body;
    };

    // An answer sent instead of the service's own, for fault tests.
    struct RawAnswer {
        int status = 200;
        QByteArray contentType = "text/xml; charset=utf-8";
        QByteArray body;
    };

    explicit AcsSim(Options options);
    ~AcsSim();
    AcsSim(const AcsSim&) = delete;
    AcsSim& operator=(const AcsSim&) = delete;

    bool start(QString* error = nullptr);
    void stop();
    quint16 port() const;
    QString hostPort() const;  // "127.0.0.1:PORT"

    void setModel(const Model& model);
    void setRawAnswer(std::optional<RawAnswer> answer);
    void setHang(bool hang);  // accept and never answer (until stopped or told otherwise)
    std::vector<Request> requests() const;
    void clearRequests();

    // A model listing the given terminals, half as readers with biometrics under an access
    // point driver, half as face-recognition drivers, plus entries discovery must skip: a reader
    // without biometrics, an address of 127.0.0.1, a repeated address. A data server precedes
    // the device server, and a second net follows the first.
    static Model modelForTerminals(const QStringList& terminalAddresses);

    // For the simulator program: a stand-in at "ADDR:PORT" (loopback only) listing the given
    // terminals; null and *error set when it cannot start.
    static std::unique_ptr<AcsSim> startListing(const QString& listen, const QString& login, const QString& password,
                                                const QStringList& terminalAddresses, QString* error);

    // The SOAP answers the service writes, exposed for tests of the client's reader.
    static QByteArray faultXml(const QString& code, const QString& text);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
