#include "VlFaceDriver.h"

#include "CallDeadline.h"
#include "ErrorCatalogue.h"
#include "Platform.h"
#include "TransferLimits.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <QUrl>


// The exchange of one command: the base URL, the method, the ordered form fields and the
// timeouts, and what came back. The terminal closes the connection after each answer, so a
// fresh connection per command costs nothing that keep-alive would have saved.
struct TVlFaceDriver::Http {
    int connectTimeoutMs = 0;
    int readTimeoutMs = 0;
    QString baseUrl;
    TVlMethod method = TVlMethod::Get;
    std::vector<std::pair<QString, QString>> params;
    int status = 0;  // 0: no answer
    QString body;
};

namespace {

std::string encodeComponent(const QString& s)
{
    return QUrl::toPercentEncoding(s).toStdString();
}

// name=value&name=value in the given order (no sorted parameter map: the terminal reads
// fields in the order sent).
std::string formEncode(const std::vector<std::pair<QString, QString>>& params)
{
    std::string out;
    for (const auto& [name, value] : params) {
        if (!out.empty())
            out += '&';
        out += encodeComponent(name);
        out += '=';
        out += encodeComponent(value);
    }
    return out;
}

// Why an answer that did come could not be taken, for the log line (" HTTP 503",
// " answer not JSON"); empty when nothing came, where the catalogue text says it all.
QString unreadableAnswer(int status, const QString& body)
{
    if (status == 0)
        return {};
    if (status != 200)
        return QStringLiteral(" HTTP %1").arg(status);
    const QString text = body.trimmed();
    if (text.isEmpty())
        return QStringLiteral(" empty answer");
    if (!nlohmann::json::accept(text.toStdString()))
        return QStringLiteral(" answer not JSON");
    if (!text.startsWith(QLatin1Char('{')))
        return QStringLiteral(" answer not a JSON object");
    return QStringLiteral(" answer JSON not understood");
}

struct ExchangeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A peer's answer over one of the caps: a failed exchange whose log line says why.
struct AnswerRefused : ExchangeError {
    explicit AnswerRefused(const QString& why) : ExchangeError(why.toStdString()), reason(why) {}
    QString reason;
};


class CountingStream : public httplib::Stream {
public:
    CountingStream(httplib::Stream& inner, WireCount& wire) : m_inner(inner), m_wire(wire) {}
    bool is_readable() const override { return m_inner.is_readable(); }
    bool is_writable() const override { return m_inner.is_writable(); }
    ssize_t read(char* ptr, size_t size) override
    {
        const ssize_t n = m_inner.read(ptr, size);
        if (n > 0 && !m_wire.count(ptr, size_t(n)))
            return -1;
        return n;
    }
    ssize_t write(const char* ptr, size_t size) override { return m_inner.write(ptr, size); }
    void get_remote_ip_and_port(std::string& ip, int& port) const override { m_inner.get_remote_ip_and_port(ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { m_inner.get_local_ip_and_port(ip, port); }
    socket_t socket() const override { return m_inner.socket(); }

private:
    httplib::Stream& m_inner;
    WireCount& m_wire;
};

// The library's client with every byte it reads passing through a WireCount: the library
// itself grows a header line, a header list or a chunk-size line without end.
class CountingClient : public httplib::ClientImpl {
public:
    CountingClient(const std::string& host, int port) : ClientImpl(host, port) {}
    WireCount wire;

private:
    bool process_socket(const Socket& socket, std::function<bool(httplib::Stream&)> callback) override
    {
        return httplib::detail::process_client_socket(socket.sock, read_timeout_sec_, read_timeout_usec_, write_timeout_sec_,
                                                      write_timeout_usec_, [&](httplib::Stream& strm) {
                                                          CountingStream counted(strm, wire);
                                                          return callback(counted);
                                                      });
    }
};

qint64 announcedLength(const httplib::Response& res)
{
    if (!res.has_header("Content-Length"))
        return -1;
    bool ok = false;
    const qint64 length = QByteArray::fromStdString(res.get_header_value("Content-Length")).trimmed().toLongLong(&ok);
    return ok ? length : -1;
}

const QString hardwareMissing = QStringLiteral("The resource [/device/setHardWareInterface] does not exist");

}  // namespace

TVlFaceDriver::TVlFaceDriver(qint32 Timeout)
    : FRESTClient(std::make_unique<Http>()),
      FConfig(std::make_unique<TAnsw_DeviceConfig>()),
      FTempConfig(std::make_unique<TAnsw_TempConfig>())
{
    // The HTTP library writes without MSG_NOSIGNAL: a terminal that closes the connection
    // during a large upload must give "-1", not end the program.
    platform::ignoreBrokenPipe();
    FRESTClient->connectTimeoutMs = Timeout;
    FRESTClient->readTimeoutMs = Timeout;
}

TVlFaceDriver::~TVlFaceDriver() = default;

QString TVlFaceDriver::DrviverIp() const
{
    const qsizetype colon = FIp.indexOf(QLatin1Char(':'));
    return colon < 0 ? FIp : FIp.left(colon);
}

void TVlFaceDriver::SetDrviverIp(const QString& value)
{
    FIp = value.contains(QLatin1Char(':')) ? value : value + QStringLiteral(":8090");
}

int TVlFaceDriver::ConnectTimeout() const { return FRESTClient->connectTimeoutMs; }
int TVlFaceDriver::ReadTimeout() const { return FRESTClient->readTimeoutMs; }

QString TVlFaceDriver::GetErrStr(const QString& ErrCode) const { return errorText(ErrCode); }

void TVlFaceDriver::WriteLog(TFdObj FdObj, const QString& Mes)
{
    if (FOnLog) {
        QString line = Mes + QLatin1Char(' ') + GetErrStr(FLastErrCode);
        if (!FLastPersonName.isEmpty())
            line += QStringLiteral(" [ ") + FLastPersonName + QStringLiteral(" ]");
        FOnLog(FdObj, line);
    }
    FLastPersonName.clear();
}

bool TVlFaceDriver::DoRequest(TVlCommand command, const QStringList& Params)
{
    QString ignored;
    return DoRequest(command, Params, ignored);
}

bool TVlFaceDriver::DoRequest(TVlCommand command, const QStringList& Params, QString& Data)
{
    Http& http = *FRESTClient;
    const TVlCommandRow* row = findCommand(command);
    if (!row) {
        FLastErrCode = QStringLiteral("-3");
        WriteLog(TFdObj::FdFaceDriver, FIp);
        return false;
    }

    // 1. Command-specific timeouts, saved for restoring afterwards.
    if (row->connectTimeoutMs > 0) {
        FRESTRequestTimeoutTemp = http.connectTimeoutMs;
        http.connectTimeoutMs = row->connectTimeoutMs;
    }
    if (row->readTimeoutMs > 0) {
        FRespTimeoutTemp = http.readTimeoutMs;
        http.readTimeoutMs = row->readTimeoutMs;
    }

    // 2.-3. Method, base URL and the form fields: "pass" first, then the caller's in order.
    http.method = row->method;
    http.baseUrl = QStringLiteral("http://") + FIp + row->path;
    http.params.clear();
    http.params.emplace_back(QStringLiteral("pass"), FPass);
    for (const QString& line : Params) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0)
            http.params.emplace_back(line, QString());
        else
            http.params.emplace_back(line.left(eq), line.mid(eq + 1));
    }
    http.status = 0;
    http.body.clear();

    bool ok = false;
    try {
        // 4. The exchange.
        const qsizetype colon = FIp.indexOf(QLatin1Char(':'));
        const QString host = colon < 0 ? FIp : FIp.left(colon);
        bool portOk = false;
        const int port = colon < 0 ? 8090 : FIp.mid(colon + 1).toInt(&portOk);
        if (host.isEmpty() || (colon >= 0 && (!portOk || port <= 0 || port > 65535)))
            throw ExchangeError("bad address");

        CountingClient client(host.toStdString(), port);
        client.set_keep_alive(false);
        client.set_connection_timeout(std::chrono::milliseconds(http.connectTimeoutMs));
        client.set_read_timeout(std::chrono::milliseconds(http.readTimeoutMs));
        client.set_write_timeout(std::chrono::milliseconds(std::max(http.readTimeoutMs, http.connectTimeoutMs)));

        const std::string encoded = formEncode(http.params);
        httplib::Request req;
        req.path = row->path.toStdString();
        if (http.method == TVlMethod::Get) {
            req.method = "GET";
            req.path += '?' + encoded;
        } else {
            req.method = http.method == TVlMethod::Post ? "POST" : "PUT";
            req.set_header("Content-Type", "application/x-www-form-urlencoded");
            req.body = encoded;
        }
        // The body is collected here, within the cap, instead of by the library without one;
        // an announced length over the cap is refused before any of the body is read.
        CappedBody body;
        req.response_handler = [&body](const httplib::Response& r) { return body.expect(announcedLength(r)); };
        req.content_receiver = [&body](const char* data, size_t size, uint64_t, uint64_t) { return body.append(data, size); };

        // The whole exchange gets connect plus read timeout, and time to send the body at 1 MB/s.
        const auto allowed = std::chrono::milliseconds(http.connectTimeoutMs) + std::chrono::milliseconds(http.readTimeoutMs)
            + std::chrono::milliseconds(http.method == TVlMethod::Get ? 0 : encoded.size() / 1000);
        httplib::Response res;
        httplib::Error error = httplib::Error::Success;
        bool sent = false;
        {
            CallDeadline deadline(allowed, [&client] { client.stop(); });
            sent = client.send(req, res, error);
        }
        if (client.wire.refused() != WireCount::Refusal::None)
            throw AnswerRefused(client.wire.refusalText());
        if (body.exceeded())
            throw AnswerRefused(QStringLiteral("answer over %1 refused").arg(transferlimits::sizeText(body.cap())));
        if (!sent)
            throw ExchangeError(httplib::to_string(error));
        http.status = res.status;
        {
            const QByteArray bytes = body.take();
            http.body = QString::fromUtf8(bytes);
        }

        ok = TakeAnswer(http.status, http.body, Data);
    } catch (const AnswerRefused& e) {
        ok = false;
        FLastErrCode = QStringLiteral("-1");
        WriteLog(TFdObj::FdFaceDriver, FIp + QLatin1Char(' ') + e.reason);
    } catch (const std::exception&) {
        ok = false;
        FLastErrCode = QStringLiteral("-1");
        WriteLog(TFdObj::FdFaceDriver, FIp + unreadableAnswer(http.status, http.body));
    }

    // 9. A command's own timeouts never outlive it.
    if (FRESTRequestTimeoutTemp != 0) {
        http.connectTimeoutMs = FRESTRequestTimeoutTemp;
        FRESTRequestTimeoutTemp = 0;
    }
    if (FRespTimeoutTemp != 0) {
        http.readTimeoutMs = FRespTimeoutTemp;
        FRespTimeoutTemp = 0;
    }
    return ok;
}

bool TVlFaceDriver::TakeAnswer(int status, const QString& body, QString& Data)
{
    // The status first.
    bool ok = false;
    if (status == 404) {
        FLastErrCode = QStringLiteral("-4");
        WriteLog(TFdObj::FdFaceDriver, FIp + QLatin1Char(' ') + body);
    } else if (status == 502 || status == 401) {
        FLastErrCode = QStringLiteral("-4");
        WriteLog(TFdObj::FdFaceDriver, FIp + QStringLiteral(" HTTP %1 ").arg(status) + FRESTClient->baseUrl
                                           + QStringLiteral(" не существует"));
    } else {
        // Then the envelope; a body that is not JSON, or a bare value, raises.
        TAnsw_root envelope;
        envelope.ReadStrict(body);
        if (envelope.Success()) {
            ok = true;
            FLastPersonName.clear();
            if (std::optional<QString> data = TAnsw_root::MemberJsonText(body, QStringLiteral("data")))
                Data = *data;
        } else if (body.contains(hardwareMissing)) {
            // Older firmware lacks the hardware interface; the command counts as done.
            ok = true;
            FLastErrCode = envelope.Code();
            WriteLog(TFdObj::FdFaceDriver, FIp + QLatin1Char(' ') + body);
        } else {
            FLastErrCode = envelope.Code();
            WriteLog(TFdObj::FdFaceDriver, FIp);
        }
    }
    return ok;
}
