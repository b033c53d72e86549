#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// A loopback HTTP server inside a test that records every request exactly as it arrived
// and answers what the test tells it to.
class CaptureServer {
public:
    struct Request {
        QString method;
        QString target;      // as sent, query included
        QString path;        // target without the query
        QByteArray rawBody;  // as sent
        QString contentType;
        // name/value pairs of the query (GET) or the url-encoded body, in wire order, decoded
        std::vector<std::pair<QString, QString>> fields;
        QStringList fieldLines() const;  // "name=value"
        QString field(const QString& name) const;
    };
    struct Answer {
        int status = 200;
        QByteArray body = R"({"code":"LAN_SUS-0","msg":"ok","result":1,"success":true})";
        QByteArray contentType = "application/json";
    };

    explicit CaptureServer(const QString& address = QStringLiteral("127.0.0.1"));
    ~CaptureServer();

    quint16 port() const;
    QString hostPort() const;  // "127.0.0.1:PORT"
    void setAnswer(const Answer& answer);
    void setAnswerBody(const QByteArray& body, int status = 200);
    std::vector<Request> requests() const;
    Request last() const;  // the most recent request (fails the test when none)
    void clear();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// Decodes an application/x-www-form-urlencoded text into ordered pairs ("+" is a blank).
std::vector<std::pair<QString, QString>> decodeForm(const QByteArray& encoded);

// A port on 127.0.0.1 that nobody listens on (bound, then released).
quint16 unusedPort();

#include <ostream>

// Readable QString values in test failure messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QByteArray& b, std::ostream* os) { *os << '"' << b.toStdString() << '"'; }
