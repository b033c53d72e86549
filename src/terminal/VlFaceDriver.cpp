#include "VlFaceDriver.h"

#include "CallDeadline.h"
#include "ErrorCatalogue.h"
#include "Platform.h"

#include <httplib.h>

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

struct ExchangeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};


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

        httplib::Client client(host.toStdString(), port);
        client.set_keep_alive(false);
        client.set_connection_timeout(std::chrono::milliseconds(http.connectTimeoutMs));
        client.set_read_timeout(std::chrono::milliseconds(http.readTimeoutMs));
        client.set_write_timeout(std::chrono::milliseconds(std::max(http.readTimeoutMs, http.connectTimeoutMs)));

        const std::string encoded = formEncode(http.params);
        const std::string path = row->path.toStdString();
        const char* formType = "application/x-www-form-urlencoded";
        // The whole exchange gets connect plus read timeout, and time to send the body at 1 MB/s.
        const auto allowed = std::chrono::milliseconds(http.connectTimeoutMs) + std::chrono::milliseconds(http.readTimeoutMs)
            + std::chrono::milliseconds(http.method == TVlMethod::Get ? 0 : encoded.size() / 1000);
        CallDeadline deadline(allowed, [&client] { client.stop(); });
        httplib::Result res = http.method == TVlMethod::Get  ? client.Get(path + '?' + encoded)
                              : http.method == TVlMethod::Post ? client.Post(path, encoded, formType)
                                                               : client.Put(path, encoded, formType);
        if (!res)
            throw ExchangeError(httplib::to_string(res.error()));
        http.status = res->status;
        http.body = QString::fromUtf8(res->body.data(), qsizetype(res->body.size()));

        // 5. The status first.
        if (http.status == 404) {
            FLastErrCode = QStringLiteral("-4");
            WriteLog(TFdObj::FdFaceDriver, FIp + QLatin1Char(' ') + http.body);
        } else if (http.status == 502 || http.status == 401) {
            FLastErrCode = QStringLiteral("-4");
            WriteLog(TFdObj::FdFaceDriver, FIp + QStringLiteral(" HTTP %1 ").arg(http.status) + http.baseUrl
                                               + QStringLiteral(" не существует"));
        } else {
            // Then the envelope; a body that is not JSON, or a bare value, raises.
            TAnsw_root envelope;
            envelope.ReadStrict(http.body);
            if (envelope.Success()) {
                ok = true;
                FLastPersonName.clear();
                if (std::optional<QString> data = TAnsw_root::MemberJsonText(http.body, QStringLiteral("data")))
                    Data = *data;
            } else if (http.body.contains(hardwareMissing)) {
                // Older firmware lacks the hardware interface; the command counts as done.
                ok = true;
                FLastErrCode = envelope.Code();
                WriteLog(TFdObj::FdFaceDriver, FIp + QLatin1Char(' ') + http.body);
            } else {
                FLastErrCode = envelope.Code();
                WriteLog(TFdObj::FdFaceDriver, FIp);
            }
        }
    } catch (const std::exception&) {
        ok = false;
        FLastErrCode = QStringLiteral("-1");
        WriteLog(TFdObj::FdFaceDriver, http.status == 500 ? FIp + QStringLiteral(" HTTP 500") : FIp);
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
