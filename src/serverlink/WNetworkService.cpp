/*
 * Each operation is sent as a SOAP 1.1 request over HTTPS, carrying a fresh WS-Security header.
 * Every call builds a new client whose TLS stream counts each byte it reads. The body is kept
 * under a size cap and the whole exchange has a deadline. Each failure, whether in transport,
 * size, content type, a fault or the status, is raised as an ESoapError with a specific reason.
 * Answers are parsed into a Node tree, the body's first element is checked against the operation,
 * and typed decoders map the children into W* structures, where xsi:nil becomes nullopt and a
 * missing element leaves its field unset.
 */
#include "WNetworkService.h"

#include "CallDeadline.h"
#include "Platform.h"
#include "TransferLimits.h"

#include <httplib.h>

#include <openssl/ssl.h>

#include <QElapsedTimer>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace serverlink {

namespace {

const QString kServicePath = QStringLiteral("/WNetworkServer/WNetworkService.svc");

QString ns(const char* uri) { return QString::fromLatin1(uri); }

// An element of the answer, read whole; the answers are small.
struct Node {
    QString nsUri;
    QString name;
    bool nil = false;
    QString text;
    QList<Node> children;

    // The match is on the local name only, and the first child found wins; its namespace is not
    // checked.
    const Node* child(const QString& local) const
    {
        for (const Node& c : children)
            if (c.name == local)
                return &c;
        return nullptr;
    }
};

// The answers nest a few levels; far deeper nesting would exhaust the stack of the reader below.
constexpr int kMaxDepth = 64;

// The reader must be on a start element; reading goes on until the matching end element. The root
// has depth 0, so the deepest element accepted has depth 64.
Node readElement(QXmlStreamReader& reader, int depth = 0)
{
    if (depth > kMaxDepth)
        throw ESoapError(QStringLiteral("The answer nests its elements too deeply"));
    Node node;
    node.nsUri = reader.namespaceUri().toString();
    node.name = reader.name().toString();
    const QStringView nil = reader.attributes().value(ns(kXsiNamespace), QStringLiteral("nil"));
    // xsi:nil takes the two boolean spellings "true" and "1".
    node.nil = nil == QLatin1String("true") || nil == QLatin1String("1");
    // On a reader error the loop ends with a partial node; parseDocument reports the error
    // afterwards through hasError.
    while (reader.readNext() != QXmlStreamReader::Invalid) {
        if (reader.isStartElement())
            node.children.append(readElement(reader, depth + 1));
        else if (reader.isCharacters())
            node.text += reader.text();
        else if (reader.isEndElement())
            break;
    }
    return node;
}

Node parseDocument(const QByteArray& body)
{
    QXmlStreamReader reader(body);
    Node root;
    bool haveRoot = false;
    // Reading goes on after the root so that malformed content after it still counts as an error.
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement() && !haveRoot) {
            root = readElement(reader);
            haveRoot = true;
        }
    }
    if (reader.hasError())
        throw ESoapError(QStringLiteral("The answer is not XML: %1 (line %2)").arg(reader.errorString()).arg(reader.lineNumber()));
    if (!haveRoot)
        throw ESoapError(QStringLiteral("The answer holds no XML element"));
    return root;
}

// Body's first element, after turning a fault into an error.
const Node& bodyElement(const Node& envelope)
{
    if (envelope.nsUri != ns(kSoapEnvelopeNamespace) || envelope.name != QLatin1String("Envelope"))
        throw ESoapError(QStringLiteral("The answer is not a SOAP 1.1 envelope"));
    const Node* body = envelope.child(QStringLiteral("Body"));
    if (!body || body->children.isEmpty())
        throw ESoapError(QStringLiteral("The SOAP answer has an empty body"));
    const Node& first = body->children.first();
    // A fault counts only as the first body child and only in the envelope namespace. faultcode
    // and faultstring are found by local name, for example "SOAP fault s:Client: ...".
    if (first.name == QLatin1String("Fault") && first.nsUri == ns(kSoapEnvelopeNamespace)) {
        const Node* code = first.child(QStringLiteral("faultcode"));
        const Node* text = first.child(QStringLiteral("faultstring"));
        throw ESoapError(QStringLiteral("SOAP fault %1: %2")
                             .arg(code ? code->text.trimmed() : QString(), text ? text->text.trimmed() : QString()));
    }
    return first;
}

std::optional<QString> textOf(const Node& n)
{
    if (n.nil)
        return std::nullopt;
    // The text is returned untrimmed, and for elements with children it includes the whitespace
    // between them.
    return n.text;
}

std::optional<bool> boolOf(const Node& n)
{
    if (n.nil)
        return std::nullopt;
    const QString t = n.text.trimmed();
    // Only true, false, 1 and 0 are accepted; any other text throws, and the whole answer fails
    // with it.
    if (t == QLatin1String("true") || t == QLatin1String("1"))
        return true;
    if (t == QLatin1String("false") || t == QLatin1String("0"))
        return false;
    throw ESoapError(QStringLiteral("%1 is not a boolean: %2").arg(n.name, t));
}

std::optional<QDateTime> dateTimeOf(const Node& n)
{
    if (n.nil)
        return std::nullopt;
    QString t = n.text.trimmed();
    // The server writes up to seven fractional digits; Qt reads milliseconds.
    const qsizetype dot = t.indexOf(QLatin1Char('.'));
    if (dot > 0) {
        qsizetype end = dot + 1;
        while (end < t.size() && t.at(end).isDigit())
            ++end;
        // For example, "10:15:30.1234567Z" has seven digits: four are removed from position dot+4,
        // which leaves "10:15:30.123Z".
        if (end - dot - 1 > 3)
            t.remove(dot + 4, end - dot - 4);
    }
    const QDateTime dt = QDateTime::fromString(t, Qt::ISODateWithMs);
    if (!dt.isValid())
        throw ESoapError(QStringLiteral("%1 is not a date-time: %2").arg(n.name, n.text));
    return dt;
}

template <typename E>
std::optional<E> enumOf(const Node& n, QString (*nameOf)(E), int count)
{
    if (n.nil)
        return std::nullopt;
    const QString t = n.text.trimmed();
    // The value at index i must be named by nameOf(E(i)), so count has to match the enumerators;
    // both enums are read with a count of 6.
    for (int i = 0; i < count; ++i)
        if (nameOf(E(i)) == t)
            return E(i);
    throw ESoapError(QStringLiteral("%1 has an unknown value: %2").arg(n.name, t));
}

WResourcePropertyValue decodeProperty(const Node& item)
{
    WResourcePropertyValue p;
    // Unknown children are ignored, and a repeated child overwrites the earlier one.
    for (const Node& f : item.children) {
        if (f.name == QLatin1String("LastUpdated"))
            p.LastUpdated = dateTimeOf(f);
        else if (f.name == QLatin1String("PropertyName"))
            p.PropertyName = textOf(f);
        else if (f.name == QLatin1String("Value"))
            p.Value = textOf(f);
    }
    return p;
}

std::optional<QList<WResourcePropertyValue>> propertiesOf(const Node& n)
{
    if (n.nil)
        return std::nullopt;
    QList<WResourcePropertyValue> list;
    for (const Node& item : n.children) {
        // Any element other than WResourcePropertyValue inside the list fails the whole answer.
        if (item.name != QLatin1String("WResourcePropertyValue"))
            throw ESoapError(QStringLiteral("Unexpected element %1 in %2").arg(item.name, n.name));
        list.append(decodeProperty(item));
    }
    return list;
}

WNetInfo decodeNet(const Node& item)
{
    WNetInfo r;
    for (const Node& f : item.children) {
        if (f.name == QLatin1String("GatewayUrl"))
            r.GatewayUrl = textOf(f);
        else if (f.name == QLatin1String("Id"))
            r.Id = textOf(f);
        else if (f.name == QLatin1String("IsAttached"))
            r.IsAttached = boolOf(f);
    }
    return r;
}

WServerInfo decodeServer(const Node& item)
{
    WServerInfo r;
    for (const Node& f : item.children) {
        if (f.name == QLatin1String("Id"))
            r.Id = textOf(f);
        else if (f.name == QLatin1String("IdNet"))
            r.IdNet = textOf(f);
        else if (f.name == QLatin1String("IsAttached"))
            r.IsAttached = boolOf(f);
        else if (f.name == QLatin1String("ServerType"))
            r.ServerType = enumOf<ServerType>(f, serverTypeName, 6);
        else if (f.name == QLatin1String("Url"))
            r.Url = textOf(f);
    }
    return r;
}

WDriverFullInfo decodeDriver(const Node& item)
{
    WDriverFullInfo r;
    for (const Node& f : item.children) {
        const QString& n = f.name;
        if (n == QLatin1String("DeviceServerId"))
            r.DeviceServerId = textOf(f);
        else if (n == QLatin1String("DriverType"))
            r.DriverType = textOf(f);
        else if (n == QLatin1String("FilterTagIds")) {
            // A nil list leaves the field unset; otherwise each child's raw text is taken,
            // whatever that child's name is.
            if (!f.nil) {
                QList<QString> ids;
                for (const Node& g : f.children)
                    ids.append(g.text);
                r.FilterTagIds = ids;
            }
        } else if (n == QLatin1String("Id"))
            r.Id = textOf(f);
        else if (n == QLatin1String("IsActive"))
            r.IsActive = boolOf(f);
        else if (n == QLatin1String("IsUnknownID"))
            r.IsUnknownID = boolOf(f);
        else if (n == QLatin1String("Name"))
            r.Name = textOf(f);
        else if (n == QLatin1String("ParentId"))
            r.ParentId = textOf(f);
        else if (n == QLatin1String("ParentPropertyName"))
            r.ParentPropertyName = textOf(f);
        else if (n == QLatin1String("Properties"))
            r.Properties = propertiesOf(f);
        else if (n == QLatin1String("State"))
            r.State = enumOf<DeviceStateEnum>(f, deviceStateName, 6);
        else if (n == QLatin1String("States"))
            r.States = propertiesOf(f);
    }
    return r;
}

// The items of an operation's result element; a missing or nil result is an empty list.
template <typename T>
QList<T> decodeResult(const QByteArray& answer, const QString& operation, const QString& itemName,
                      T (*decode)(const Node&))
{
    const Node envelope = parseDocument(answer);
    const Node& response = bodyElement(envelope);
    // For example, GetAllNets must answer with GetAllNetsResponse, which holds GetAllNetsResult,
    // whose items are all WNetInfo.
    if (response.name != operation + QLatin1String("Response"))
        throw ESoapError(QStringLiteral("Unexpected answer element %1").arg(response.name));
    QList<T> items;
    const Node* result = response.child(operation + QLatin1String("Result"));
    // An empty result is not an error here; Discovery throws on its own when the net list is
    // empty.
    if (!result || result->nil)
        return items;
    for (const Node& item : result->children) {
        if (item.name != itemName)
            throw ESoapError(QStringLiteral("Unexpected element %1 in %2").arg(item.name, result->name));
        items.append(decode(item));
    }
    return items;
}

// The library's TLS stream, rebuilt so that every byte read passes through a WireCount
// (the library offers no hook between its TLS reads and its header parser).
class CountingTlsStream : public httplib::Stream {
public:
    // The SSL object and the socket stay owned by the library's socket; the WireCount lives in the
    // client and outlives this stream.
    CountingTlsStream(SSL* ssl, socket_t sock, int readTimeoutMs, int writeTimeoutMs, WireCount& wire)
        : m_ssl(ssl), m_sock(sock), m_readTimeoutMs(readTimeoutMs), m_writeTimeoutMs(writeTimeoutMs), m_wire(wire)
    {
    }
    // Bytes already decrypted inside the SSL object are invisible to a wait on the socket, so they
    // are checked first.
    bool is_readable() const override { return SSL_pending(m_ssl) > 0 || platform::waitReadable(qintptr(m_sock), m_readTimeoutMs); }
    bool is_writable() const override { return platform::waitWritable(qintptr(m_sock), m_writeTimeoutMs); }
    ssize_t read(char* ptr, size_t size) override
    {
        // One read asks for at most 1 << 20 = 1048576 bytes, which also keeps the size within
        // SSL_read's int.
        const int wanted = int(std::min<size_t>(size, 1 << 20));
        // A WANT_READ result is retried up to 1000 times, and each attempt waits up to the read
        // time-out for the socket to become readable.
        for (int attempt = 0; attempt < 1000; ++attempt) {
            if (!is_readable())
                return -1;
            const int n = SSL_read(m_ssl, ptr, wanted);
            if (n > 0)
                return m_wire.count(ptr, size_t(n)) ? n : -1;
            const int error = SSL_get_error(m_ssl, n);
            // A clean TLS close reads as 0, the end of the stream.
            if (error == SSL_ERROR_ZERO_RETURN)
                return 0;
            if (error != SSL_ERROR_WANT_READ)
                return -1;
        }
        return -1;
    }
    ssize_t write(const char* ptr, size_t size) override
    {
        const int wanted = int(std::min<size_t>(size, 1 << 20));
        for (int attempt = 0; attempt < 1000; ++attempt) {
            if (!is_writable())
                return -1;
            const int n = SSL_write(m_ssl, ptr, wanted);
            if (n > 0)
                return n;
            const int error = SSL_get_error(m_ssl, n);
            // A write may also ask for a read (for example, during renegotiation), so both cases
            // retry.
            if (error != SSL_ERROR_WANT_WRITE && error != SSL_ERROR_WANT_READ)
                return -1;
        }
        return -1;
    }
    // Neither address is reported: both get an empty string and port 0.
    void get_remote_ip_and_port(std::string& ip, int& port) const override
    {
        ip.clear();
        port = 0;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override
    {
        ip.clear();
        port = 0;
    }
    socket_t socket() const override { return m_sock; }

private:
    SSL* m_ssl;
    socket_t m_sock;
    int m_readTimeoutMs;
    int m_writeTimeoutMs;
    WireCount& m_wire;
};

class CountingTlsClient : public httplib::SSLClient {
public:
    using SSLClient::SSLClient;
    WireCount wire;

private:
    bool process_socket(const Socket& socket, std::function<bool(httplib::Stream&)> callback) override
    {
        if (!socket.ssl)
            return false;
        // The library keeps each timeout as seconds plus microseconds; for example, (20 s, 0 µs)
        // becomes 20000 ms.
        CountingTlsStream stream(socket.ssl, socket.sock, int(read_timeout_sec_ * 1000 + read_timeout_usec_ / 1000),
                                 int(write_timeout_sec_ * 1000 + write_timeout_usec_ / 1000), wire);
        return callback(stream);
    }
};

struct Target {
    std::string host;
    // The HTTPS default, used when the endpoint names no port.
    int port = 443;
    std::string path;
};

// Splits the endpoint; an address that does not make a well-formed one (a scheme typed in
// front, a bad port) fails here, as an unreachable server would, without any traffic.
Target splitEndpoint(const QString& endpoint)
{
    // endpoint() always starts with these 8 characters.
    const QString rest = endpoint.mid(int(qstrlen("https://")));
    const qsizetype slash = rest.indexOf(QLatin1Char('/'));
    // The service path starts with '/', so a slash is always found and the path includes it.
    const QString authority = rest.left(slash);
    Target t;
    t.path = rest.mid(slash).toStdString();
    QString host = authority;
    QString port;
    // The bracketed form takes an IPv6 literal: "[fe80::1]:8443" gives host "fe80::1" and port
    // 8443, while "[fe80::1]x" is rejected.
    if (authority.startsWith(QLatin1Char('['))) {
        const qsizetype close = authority.indexOf(QLatin1Char(']'));
        if (close < 0)
            throw ESoapError(QStringLiteral("Malformed endpoint %1").arg(endpoint));
        host = authority.mid(1, close - 1);
        const QString after = authority.mid(close + 1);
        if (!after.isEmpty()) {
            if (!after.startsWith(QLatin1Char(':')))
                throw ESoapError(QStringLiteral("Malformed endpoint %1").arg(endpoint));
            port = after.mid(1);
        }
    } else if (const qsizetype colon = authority.indexOf(QLatin1Char(':')); colon >= 0) {
        host = authority.left(colon);
        port = authority.mid(colon + 1);
        if (port.isEmpty())
            throw ESoapError(QStringLiteral("Malformed endpoint %1").arg(endpoint));
    }
    // A null port means that none was written, and 443 stays. A port that is written must be
    // within 1 to 65535: "0", "65536" and "+80" are all rejected, the last because toUInt accepts
    // a sign.
    if (!port.isNull()) {
        bool ok = false;
        const uint p = port.toUInt(&ok);
        if (!ok || p == 0 || p > 65535 || port.contains(QLatin1Char('+')))
            throw ESoapError(QStringLiteral("Malformed endpoint %1").arg(endpoint));
        t.port = int(p);
    }
    if (host.isEmpty())
        throw ESoapError(QStringLiteral("Malformed endpoint %1").arg(endpoint));
    t.host = host.toStdString();
    return t;
}

// Why the exchange failed, for the installer: the library's own names ("Connection",
// "SSLConnection", "Read") do not say what to check.
QString transportFailure(httplib::Error error, qint64 elapsedMs, int connectMs, int receiveMs)
{
    // 15000 ms shows as "15" and 1500 ms as "1.5".
    const auto seconds = [](int ms) { return QString::number(ms / 1000.0); };
    switch (error) {
    case httplib::Error::Connection: return QStringLiteral("connection refused or host not found");
    case httplib::Error::ConnectionTimeout: return QStringLiteral("no connection within %1 s").arg(seconds(connectMs));
    case httplib::Error::SSLConnection: return QStringLiteral("not TLS: the TLS handshake failed");
    case httplib::Error::Write: return QStringLiteral("the connection broke while sending");
    case httplib::Error::Read:
    case httplib::Error::Canceled:
        // With 15000 and 20000 ms: at 35000 ms or more the whole-call deadline has passed; at
        // 20000 ms or more the read time-out has; anything shorter means the peer closed.
        if (elapsedMs >= qint64(connectMs) + receiveMs)
            return QStringLiteral("no complete answer within %1 s").arg(seconds(connectMs + receiveMs));
        if (elapsedMs >= receiveMs)
            return QStringLiteral("no answer within %1 s").arg(seconds(receiveMs));
        return QStringLiteral("the connection closed without an answer");
    default: return QString::fromStdString(httplib::to_string(error));
    }
}


}  // namespace

QString soapAction(const QString& operation)
{
    // The SOAPAction header is the contract namespace, then "/IWDataService/", then the operation
    // name.
    return QString::fromLatin1(kServiceNamespace) + QStringLiteral("/IWDataService/") + operation;
}

QString serverTypeName(ServerType type)
{
    // This order matches the indices that enumOf tries, index 0 to 5.
    switch (type) {
    case ServerType::DeviceServer: return QStringLiteral("DeviceServer");
    case ServerType::OperationCoordinator: return QStringLiteral("OperationCoordinator");
    case ServerType::DataServer: return QStringLiteral("DataServer");
    case ServerType::WNetworkServer: return QStringLiteral("WNetworkServer");
    case ServerType::ResourceBroker: return QStringLiteral("ResourceBroker");
    case ServerType::CloudDispatcher: return QStringLiteral("CloudDispatcher");
    }
    return {};
}

QString deviceStateName(DeviceStateEnum state)
{
    switch (state) {
    case DeviceStateEnum::OK: return QStringLiteral("OK");
    case DeviceStateEnum::Malfunction: return QStringLiteral("Malfunction");
    case DeviceStateEnum::WrongDriverType: return QStringLiteral("WrongDriverType");
    case DeviceStateEnum::Activating: return QStringLiteral("Activating");
    case DeviceStateEnum::Shutdowning: return QStringLiteral("Shutdowning");
    case DeviceStateEnum::Shutdowned: return QStringLiteral("Shutdowned");
    }
    return {};
}

WNetworkService::WNetworkService(const QString& ServerAddress, const QString& login, const QString& password)
    : m_address(ServerAddress)
{
    // The TLS layer writes without MSG_NOSIGNAL: a server that hangs up mid-exchange must
    // fail the call, not end the program.
    platform::ignoreBrokenPipe();
    m_security.UsernameToken.Username = login;
    m_security.UsernameToken.Password = password;
}

WNetworkService::~WNetworkService() = default;

// The values take effect on the next call, since each call builds its own client.
void WNetworkService::setTimeouts(int connectMs, int receiveMs)
{
    m_connectTimeoutMs = connectMs;
    m_receiveTimeoutMs = receiveMs;
}

QString WNetworkService::endpoint() const
{
    // The address is used as given, so it may carry a ":port" or a bracketed IPv6 host.
    return QStringLiteral("https://") + m_address + kServicePath;
}

QByteArray WNetworkService::call(const QString& operation,
                                 const QList<std::pair<QString, std::optional<QString>>>& parameters)
{
    const Target target = splitEndpoint(endpoint());
    // Each request gets a window that starts at its own sending time, even when one session sends
    // several requests.
    refreshWindow(m_security);

    QByteArray xml;
    {
        QXmlStreamWriter w(&xml);
        const QString env = ns(kSoapEnvelopeNamespace);
        const QString contract = ns(kServiceNamespace);
        w.writeNamespace(env, QStringLiteral("s"));
        w.writeStartElement(env, QStringLiteral("Envelope"));
        w.writeStartElement(env, QStringLiteral("Header"));
        writeSecurity(w, m_security);
        w.writeEndElement();
        w.writeStartElement(env, QStringLiteral("Body"));
        // The contract becomes the default namespace from the operation element on, so the
        // operation and its parameters need no prefix.
        w.writeDefaultNamespace(contract);
        w.writeStartElement(contract, operation);
        for (const auto& [name, value] : parameters) {
            // A nullopt parameter becomes an empty element with xsi:nil="true", and the i prefix
            // is declared on that element.
            if (value) {
                w.writeTextElement(contract, name, *value);
            } else {
                w.writeStartElement(contract, name);
                w.writeNamespace(ns(kXsiNamespace), QStringLiteral("i"));
                w.writeAttribute(ns(kXsiNamespace), QStringLiteral("nil"), QStringLiteral("true"));
                w.writeEndElement();
            }
        }
        // These three ends close the operation, Body and Envelope in that order.
        w.writeEndElement();
        w.writeEndElement();
        w.writeEndElement();
        w.writeEndDocument();
        if (w.hasError())
            throw ESoapError(QStringLiteral("The request cannot be written as XML"));
    }
    // The writer was given no start-document call, so the declaration is added here by hand.
    const QByteArray body = QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>") + xml;

    // A new client for every call: the three discovery requests share no connection.
    CountingTlsClient client(target.host, target.port);
    client.enable_server_certificate_verification(false);
    // Milliseconds are split into seconds and microseconds, so 1500 becomes (1, 500000).
    client.set_connection_timeout(m_connectTimeoutMs / 1000, (m_connectTimeoutMs % 1000) * 1000);
    client.set_read_timeout(m_receiveTimeoutMs / 1000, (m_receiveTimeoutMs % 1000) * 1000);
    httplib::Request req;
    req.method = "POST";
    req.path = target.path;
    req.headers = {{"SOAPAction", soapAction(operation).toStdString()}, {"Accept", "*/*"},
                   {"Content-Type", "text/xml; charset=utf-8"}};
    req.body = body.toStdString();
    // The answer is collected within the cap (the library would take any size); a length
    // announced over it is refused before the body is read.
    CappedBody answerBody;
    // This runs once the headers are in and before the body; a missing or unparsable
    // Content-Length counts as unknown (-1), and a false return stops the transfer.
    req.response_handler = [&answerBody](const httplib::Response& r) {
        if (!r.has_header("Content-Length"))
            return answerBody.expect(-1);
        bool ok = false;
        const qint64 length = QByteArray::fromStdString(r.get_header_value("Content-Length")).trimmed().toLongLong(&ok);
        return answerBody.expect(ok ? length : -1);
    };
    // The offset and total that the library passes in are not needed, because the body is only
    // appended.
    req.content_receiver = [&answerBody](const char* data, size_t size, uint64_t, uint64_t) {
        return answerBody.append(data, size);
    };
    // The library's receive time-out applies to each read; a server that trickles its answer
    // would hold the window for ever. The whole call gets connect plus receive time-out.
    httplib::Response response;
    httplib::Error error = httplib::Error::Success;
    bool sent = false;
    QElapsedTimer took;
    took.start();
    {
        // With the discovery defaults, the budget is 15000 + 20000 = 35000 ms; when it expires,
        // the client is stopped, which makes send fail.
        CallDeadline deadline(std::chrono::milliseconds(m_connectTimeoutMs) + std::chrono::milliseconds(m_receiveTimeoutMs),
                              [&client] { client.stop(); });
        sent = client.send(req, response, error);
    }
    // A refusal or an exceeded cap also makes send fail, so both are checked first and report
    // their own reason rather than a transport error.
    if (client.wire.refused() != WireCount::Refusal::None)
        throw ESoapError(QStringLiteral("%1: %2").arg(endpoint(), client.wire.refusalText()));
    if (answerBody.exceeded())
        throw ESoapError(QStringLiteral("%1: answer over %2 refused").arg(endpoint(), transferlimits::sizeText(answerBody.cap())));
    if (!sent)
        throw ESoapError(QStringLiteral("%1: %2").arg(
            endpoint(), transportFailure(error, took.elapsed(), m_connectTimeoutMs, m_receiveTimeoutMs)));
    const httplib::Response* res = &response;

    const QString contentType = QString::fromStdString(res->get_header_value("Content-Type")).trimmed().toLower();
    // A plain-text or HTML page is rejected together with its status, before any XML parsing is
    // tried.
    if (contentType.startsWith(QLatin1String("text/plain")) || contentType.startsWith(QLatin1String("text/html")))
        throw ESoapError(QStringLiteral("HTTP %1: the server answered with %2").arg(res->status).arg(contentType));
    const QByteArray answer = answerBody.take();
    if (answer.isEmpty())
        throw ESoapError(QStringLiteral("HTTP %1: empty answer").arg(res->status));
    if (res->status != 200) {
        // A fault comes with status 500; its text says more than the status.
        bodyElement(parseDocument(answer));
        throw ESoapError(QStringLiteral("HTTP status %1").arg(res->status));
    }
    return answer;
}

// The decoders take a raw answer and need no connection.
QList<WNetInfo> decodeGetAllNets(const QByteArray& answer)
{
    return decodeResult<WNetInfo>(answer, QStringLiteral("GetAllNets"), QStringLiteral("WNetInfo"), decodeNet);
}

QList<WServerInfo> decodeGetNetServers(const QByteArray& answer)
{
    return decodeResult<WServerInfo>(answer, QStringLiteral("GetNetServers"), QStringLiteral("WServerInfo"), decodeServer);
}

QList<WDriverFullInfo> decodeGetServerDriversFullInfo(const QByteArray& answer)
{
    return decodeResult<WDriverFullInfo>(answer, QStringLiteral("GetServerDriversFullInfo"),
                                         QStringLiteral("WDriverFullInfo"), decodeDriver);
}

// GetAllNets takes no parameters, so the operation element is sent empty.
QList<WNetInfo> WNetworkService::GetAllNets() { return decodeGetAllNets(call(QStringLiteral("GetAllNets"), {})); }

QList<WServerInfo> WNetworkService::GetNetServers(const QString& id)
{
    return decodeGetNetServers(call(QStringLiteral("GetNetServers"), {{QStringLiteral("id"), id}}));
}

QList<WDriverFullInfo> WNetworkService::GetServerDriversFullInfo(const QString& serverID,
                                                                 const std::optional<QString>& workplaceModuleId)
{
    // workplaceModuleId is passed through unchanged, so a nullopt value is sent as a nil element.
    return decodeGetServerDriversFullInfo(call(QStringLiteral("GetServerDriversFullInfo"),
                                               {{QStringLiteral("serverID"), serverID},
                                                {QStringLiteral("workplaceModuleId"), workplaceModuleId}}));
}

}  // namespace serverlink
