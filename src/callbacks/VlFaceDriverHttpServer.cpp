/*
 * Puts the terminals' callback protocol on a HardenedHttpServer. start() turns Options into Limits
 * and listens. Each request first passes answerHead, which serves the firmware and answers unknown
 * methods before their body is read. The rest reach answer, which parses the body and the query
 * string, answers the terminal, and sets the owner's callback to run after the answer has gone
 * out. Callbacks and the firmware path sit behind one mutex and are copied out under it before
 * use, so setters may run while requests are served.
 */
#include "VlFaceDriverHttpServer.h"

#include "HardenedHttpServer.h"
#include "Platform.h"

#include <QByteArray>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTimeZone>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <optional>

// What the terminals see of this server: which targets are callbacks, what each is answered,
// what their events carry, and the firmware download. Connections, limits and threads are
// HardenedHttpServer's.

namespace {

// Body for EventCallBack and IdentifyCallBack only; the other callback paths get status 200 with
// an empty body.
constexpr char kAcknowledgement[] = R"({"result":1,"success":true})";
constexpr char kJson[] = "application/json";

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Percent-escapes decoded; a "%" that starts no valid escape ("%zz", "%4", "100%") stays as
// sent, where Qt's decoder alone would read any two characters after it as a byte.
QByteArray percentDecoded(QByteArray text)
{
    // Each "%" not followed by two hex digits becomes "%25", which fromPercentEncoding turns back
    // into "%": "100%" goes to "100%25" and then back to "100%", while "%41" decodes to "A".
    // Adding 2 to i skips the inserted digits.
    for (qsizetype i = text.indexOf('%'); i >= 0; i = text.indexOf('%', i + 1)) {
        if (i + 2 < text.size() && isHexDigit(text[i + 1]) && isHexDigit(text[i + 2]))
            continue;
        text.insert(i + 1, "25");
        i += 2;
    }
    return QByteArray::fromPercentEncoding(text);
}

// One line per "&"-separated piece, "+" read as a blank, percent-escapes decoded (UTF-8).
void appendUrlEncodedLines(const std::string& text, QStringList& lines)
{
    // Empty text adds nothing, but "a&" adds "a" and an empty line. The "=" inside a piece is not
    // split.
    if (text.empty())
        return;
    size_t start = 0;
    for (;;) {
        const size_t amp = text.find('&', start);
        QByteArray piece = QByteArray::fromStdString(text.substr(start, amp == std::string::npos ? std::string::npos : amp - start));
        // "+" is replaced before decoding, so an escaped "%2B" still yields a literal "+".
        piece.replace('+', ' ');
        lines << QString::fromUtf8(percentDecoded(piece));
        if (amp == std::string::npos)
            break;
        start = amp + 1;
    }
}

// CR LF, LF and CR each end a line; a final line break adds no empty line.
QStringList bodyLines(const std::string& body)
{
    QStringList lines;
    const QString text = QString::fromUtf8(body.data(), qsizetype(body.size()));
    qsizetype start = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            lines << text.mid(start, i - start);
            // CR LF counts as one break: "a\r\nb\n" gives "a","b", while "a\n\nb" gives
            // "a","","b".
            if (c == QLatin1Char('\r') && i + 1 < n && text[i + 1] == QLatin1Char('\n'))
                ++i;
            start = i + 1;
        }
    }
    if (start < n)
        lines << text.mid(start);
    return lines;
}

bool isFormBody(const HardenedHttpServer::Request& req)
{
    std::string type = req.header("Content-Type");
    // Parameters and blanks are dropped and the name is compared without regard to case, so
    // "Application/X-WWW-Form-UrlEncoded ; charset=utf-8" counts as a form.
    type = type.substr(0, type.find(';'));
    type.erase(std::remove_if(type.begin(), type.end(), [](unsigned char c) { return std::isspace(c); }), type.end());
    return QString::fromStdString(type).compare(QLatin1String("application/x-www-form-urlencoded"), Qt::CaseInsensitive) == 0;
}

std::optional<TFdCallBackType> callBackOfPath(const std::string& path)
{
    // Exact, case-sensitive match on the path without its query: "/eventcallback" or
    // "/EventCallBack/" is no callback.
    static const std::pair<const char*, TFdCallBackType> paths[] = {
        {"/EventCallBack", TFdCallBackType::EventCallBack},
        {"/IdentifyCallBack", TFdCallBackType::IdentifyCallBack},
        {"/ImgRegCallBack", TFdCallBackType::ImgRegCallBack},
        {"/DeviceHeartBeat", TFdCallBackType::DeviceHeartBeat},
        {"/CardRegCallBack", TFdCallBackType::CardRegCallBack},
    };
    for (const auto& [p, type] : paths)
        if (path == p)
            return type;
    return std::nullopt;
}

// The header value "attachment; filename="NAME";". The name is a quoted string, so its
// quotation marks and backslashes are escaped; line breaks would end the header early.
std::string contentDisposition(const QString& fileName)
{
    std::string quoted;
    // Works on UTF-8 bytes, so multibyte characters pass unchanged. A name a"b becomes a\"b.
    for (char c : fileName.toUtf8().toStdString()) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += (c == '\r' || c == '\n') ? '_' : c;
    }
    return "attachment; filename=\"" + quoted + "\";";
}

}  // namespace

struct TVlFaceDriverHttpServer::Impl {
    Options options;
    std::unique_ptr<HardenedHttpServer> http;

    mutable std::mutex mutex;  // guards the four fields below
    QString fw;
    TFdLogProc onLog;
    TFdOnCallBack onCallBack;
    FirmwareSentProc onFirmwareSent;

    void start();
    bool answerHead(const HardenedHttpServer::Request& req, HardenedHttpServer::Response& res);
    void answer(const HardenedHttpServer::Request& req, HardenedHttpServer::Response& res);
    void serveFirmware(const HardenedHttpServer::Request& req, HardenedHttpServer::Response& res);
};

void TVlFaceDriverHttpServer::Impl::start()
{
    HardenedHttpServer::Limits limits;
    // handlerThreads stays 0, so both handlers run on the I/O threads. They only copy under the
    // mutex and build answers, while the owner's code runs later on the worker threads through
    // afterAnswer.
    limits.ioThreads = options.threads;
    limits.workerThreads = options.eventThreads;
    limits.maxConnections = options.maxConnections;
    limits.readTimeoutMs = options.readTimeoutMs;
    limits.requestDeadlineMs = options.requestDeadlineMs;
    limits.writeTimeoutMs = options.writeTimeoutMs;
    limits.maxHeadBytes = options.maxHeadBytes;
    limits.maxBodyBytes = options.maxBodyBytes;
    http = std::make_unique<HardenedHttpServer>(
        limits, kJson, [this](const auto& req, auto& res) { return answerHead(req, res); },
        [this](const auto& req, auto& res) { answer(req, res); });
    QString error;
    if (http->listen(options.address, options.port, error))
        return;
    // Dropping the server makes IsListening false and Port 0. onLog is copied under the lock and
    // called outside it, so a log handler that calls SetOnLog cannot deadlock on the non-recursive
    // mutex.
    http.reset();
    TFdLogProc log;
    {
        std::lock_guard lock(mutex);
        log = onLog;
    }
    if (log)
        log(TFdObj::FdFaceDriver, error);
}

// Answers that need no body: the firmware, and methods other than GET, HEAD and POST, which
// get the default answer before anything of their body is read.
bool TVlFaceDriverHttpServer::Impl::answerHead(const HardenedHttpServer::Request& req, HardenedHttpServer::Response& res)
{
    const std::string path = req.target.substr(0, req.target.find('?'));
    // "/GetFw/" may appear anywhere in the path, e.g. "/a/GetFw/x.bin", and the file served is
    // always Fw, whatever follows.
    if (path.find("/GetFw/") != std::string::npos && (req.method == "GET" || req.method == "HEAD" || req.method == "POST")) {
        serveFirmware(req, res);
        return true;
    }
    if (req.method == "GET" || req.method == "HEAD" || req.method == "POST")
        return false;
    // Other methods get status 200 with a JSON type and an empty body. Returning true means their
    // body is never read.
    res.status = 200;
    res.headers.emplace_back("Content-Type", kJson);
    return true;
}

void TVlFaceDriverHttpServer::Impl::serveFirmware(const HardenedHttpServer::Request& req, HardenedHttpServer::Response& res)
{
    QString path;
    FirmwareSentProc sentProc;
    {
        std::lock_guard lock(mutex);
        path = fw;
        sentProc = onFirmwareSent;
    }
    res.headers.emplace_back("Content-Type", kJson);
    // Opened per request: a later change of Fw, or the file's removal, does not touch a
    // running download.
    if (!res.setFile(path)) {
        // A missing or non-regular file gives status 500 with an empty body; setFile left the
        // response as it was.
        res.status = 500;
        return;
    }
    res.status = 200;
    res.headers.emplace_back("Content-Disposition", contentDisposition(QFileInfo(path).fileName()));
    // HEAD carries no body, so no download is reported. The size is the one read when the file was
    // opened.
    if (sentProc && req.method != "HEAD") {
        res.afterAnswer = [sentProc, size = res.fileSize(), ip = QString::fromStdString(req.peerIp)](bool sent) {
            if (sent)
                sentProc(ip, size);
        };
    }
}

void TVlFaceDriverHttpServer::Impl::answer(const HardenedHttpServer::Request& req, HardenedHttpServer::Response& res)
{
    const std::string path = req.target.substr(0, req.target.find('?'));
    QStringList data;
    QStringList lines;
    // Form pieces come before the query's: body "a=1" with target "/EventCallBack?b=2" gives data
    // "a=1","b=2". Only a non-form body fills `lines`.
    if (isFormBody(req))
        appendUrlEncodedLines(req.body, data);
    else
        lines = bodyLines(req.body);
    const size_t q = req.target.find('?');
    if (q != std::string::npos)
        appendUrlEncodedLines(req.target.substr(q + 1), data);

    res.status = 200;
    res.headers.emplace_back("Content-Type", kJson);
    const std::optional<TFdCallBackType> type = callBackOfPath(path);
    if (type == TFdCallBackType::EventCallBack || type == TFdCallBackType::IdentifyCallBack)
        res.body = kAcknowledgement;
    // Unknown paths get status 200 with JSON and no body, and no callback.
    if (!type)
        return;

    TFdOnCallBack event;
    {
        std::lock_guard lock(mutex);
        event = onCallBack;
    }
    // The terminal has its answer before the owner hears of the event.
    if (event) {
        // The callback runs on a worker thread whether or not the answer reached the peer.
        res.afterAnswer = [event, type = *type, ip = QString::fromStdString(req.peerIp), data = std::move(data),
                           lines = std::move(lines)](bool) { event(type, ip, data, lines); };
    }
}

TVlFaceDriverHttpServer::TVlFaceDriverHttpServer(quint16 FPort, TFdLogProc onLog)
    : TVlFaceDriverHttpServer(
          [FPort] {
              Options o;
              o.port = FPort;
              return o;
          }(),
          std::move(onLog))
{
}

TVlFaceDriverHttpServer::TVlFaceDriverHttpServer(const Options& options, TFdLogProc onLog) : d(std::make_unique<Impl>())
{
    d->options = options;
    d->onLog = std::move(onLog);
    d->onCallBack = options.onCallBack;
    d->onFirmwareSent = options.onFirmwareSent;
    // Exceptions from start(), such as those from building the server, are logged directly through
    // onLog.
    try {
        d->start();
    } catch (const std::exception& e) {
        // Creation never fails; the object then exists without listening.
        d->http.reset();
        if (d->onLog)
            d->onLog(TFdObj::FdFaceDriver, QString::fromStdString(e.what()));
    }
}

TVlFaceDriverHttpServer::~TVlFaceDriverHttpServer()
{
    // Stopped while Impl still lives, because both handlers capture its `this`.
    if (d->http)
        d->http->stop();
}

QString TVlFaceDriverHttpServer::Fw() const
{
    std::lock_guard lock(d->mutex);
    return d->fw;
}

void TVlFaceDriverHttpServer::SetFw(const QString& value)
{
    std::lock_guard lock(d->mutex);
    d->fw = value;
}

TFdLogProc TVlFaceDriverHttpServer::OnLog() const
{
    std::lock_guard lock(d->mutex);
    return d->onLog;
}

void TVlFaceDriverHttpServer::SetOnLog(TFdLogProc value)
{
    std::lock_guard lock(d->mutex);
    d->onLog = std::move(value);
}

TFdOnCallBack TVlFaceDriverHttpServer::OnCallBack() const
{
    std::lock_guard lock(d->mutex);
    return d->onCallBack;
}

void TVlFaceDriverHttpServer::SetOnCallBack(TFdOnCallBack value)
{
    std::lock_guard lock(d->mutex);
    d->onCallBack = std::move(value);
}

TVlFaceDriverHttpServer::FirmwareSentProc TVlFaceDriverHttpServer::OnFirmwareSent() const
{
    std::lock_guard lock(d->mutex);
    return d->onFirmwareSent;
}

void TVlFaceDriverHttpServer::SetOnFirmwareSent(FirmwareSentProc value)
{
    std::lock_guard lock(d->mutex);
    d->onFirmwareSent = std::move(value);
}

bool TVlFaceDriverHttpServer::IsListening() const { return d->http && d->http->isListening(); }

quint16 TVlFaceDriverHttpServer::Port() const { return d->http ? d->http->port() : 0; }

// Drives both handlers on the calling thread in the server's order: the whole-request handler runs
// only when answerHead has not answered.
void TVlFaceDriverHttpServer::Answer(const HardenedHttpServer::Request& req, HardenedHttpServer::Response& res)
{
    if (!d->answerHead(req, res))
        d->answer(req, res);
}

QStringList TVlFaceDriverHttpServer::GetLocalAdres() { return platform::localIpAddresses(); }

QDateTime TVlFaceDriverHttpServer::UnixMsecToDateTime(qint64 Milliseconds, bool ToLocal)
{
    // Integer division drops the milliseconds: 1500 gives second 1.
    const QDateTime utc = QDateTime::fromSecsSinceEpoch(Milliseconds / 1000, QTimeZone::utc());
    return ToLocal ? utc.toTimeZone(platform::localTimeZone()) : utc;
}

QDateTime TVlFaceDriverHttpServer::UnixMsecToDateTime(const QString& Milliseconds, bool ToLocal)
{
    static const QRegularExpression integer(QStringLiteral("^[+-]?[0-9]+$"));
    bool ok = false;
    // The pattern requires the whole string to be a signed integer, so " 12" and "1.5" are
    // refused. toLongLong clears `ok` on overflow, so values beyond qint64 throw too.
    const qint64 ms = integer.match(Milliseconds).hasMatch() ? Milliseconds.toLongLong(&ok) : 0;
    if (!ok)
        throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(Milliseconds));
    return UnixMsecToDateTime(ms, ToLocal);
}
