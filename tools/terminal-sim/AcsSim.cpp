/*
 * Runs an HTTPS SOAP service for tests, listening on one service path behind a freshly made
 * self-signed certificate, with httplib's listener on a background thread. Each POST is recorded
 * first, held while hang is set, then answered by a canned raw answer if one is set. Otherwise the
 * body goes through parseRequest and is checked for contract namespace, SOAPAction, credentials
 * and timestamp window. One of three lookup operations then answers from the Model. The model, raw
 * answer, hang flag and recorded requests are shared with the test's calls under one mutex. start
 * must succeed before port or hostPort mean anything, and stop, also run by the destructor,
 * releases held handlers and joins the thread.
 */
#include "AcsSim.h"

#include "Discovery.h"
#include "Platform.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <QHostAddress>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <condition_variable>
#include <mutex>
#include <thread>

using namespace serverlink;

namespace {

// Requests to any other path never reach the handler below, so they are neither recorded nor
// answered by it.
const std::string kServicePath = "/WNetworkServer/WNetworkService.svc";
// Clocks of a workstation and a server never agree exactly.
constexpr qint64 kClockSkewSeconds = 5 * 60;

// Wraps a namespace constant as a QString for the XML reader and writer calls.
QString ns(const char* uri) { return QString::fromLatin1(uri); }

// Binds the matching OpenSSL free function into the deleter's type, so each smart pointer below
// releases its object with the right call on every early return.
template <typename T, void (*Free)(T*)>
struct OsslDeleter {
    void operator()(T* p) const { Free(p); }
};
using PKeyPtr = std::unique_ptr<EVP_PKEY, OsslDeleter<EVP_PKEY, EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, OsslDeleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, OsslDeleter<BIO, BIO_free_all>>;

// BIO_get_mem_data only lends a pointer into the BIO's buffer, so the text is copied into a
// QByteArray that outlives the BIO.
QByteArray bioText(BIO* bio)
{
    char* data = nullptr;
    const long len = BIO_get_mem_data(bio, &data);
    return QByteArray(data, len);
}

// What the service reads from a request.
struct SoapRequest {
    // Filled from the Security header and left empty when an element is absent.
    QString created, expires, username, password;
    QString operationNs, operation;
    // Direct children of the operation element, in document order. A nullopt value stands for an
    // element marked xsi:nil="true".
    QList<std::pair<QString, std::optional<QString>>> parameters;

    // Returns the first parameter with that name. An absent parameter and a nil one both give
    // nullopt, so callers cannot tell them apart.
    std::optional<QString> parameter(const QString& name) const
    {
        for (const auto& [n, v] : parameters)
            if (n == name)
                return v;
        return std::nullopt;
    }
};

// Walks the XML once, keeping a stack of open element names. The element opened at depth three
// under Body names the operation, its children become parameters, and elements under
// Header/Security supply timestamps and credentials. It returns false, with the reader's message,
// only on an XML error, so structure is not otherwise enforced.
bool parseRequest(const QByteArray& body, SoapRequest& out, QString& error)
{
    QXmlStreamReader r(body);
    // Holds the envelope, then Body or Header, then the operation or Security element. Only local
    // names are kept, so prefixes do not matter here.
    QStringList path;  // local names of the open elements
    QString text;
    // Tracks xsi:nil of the element opened most recently, which for a leaf parameter is the
    // parameter itself.
    bool nil = false;
    while (!r.atEnd()) {
        r.readNext();
        if (r.isStartElement()) {
            path << r.name().toString();
            text.clear();
            nil = r.attributes().value(ns(kXsiNamespace), QStringLiteral("nil")) == QLatin1String("true");
            // The namespace is kept so serve can check the operation against the service contract.
            if (path.size() == 3 && path[1] == QLatin1String("Body")) {
                out.operation = r.name().toString();
                out.operationNs = r.namespaceUri().toString();
            }
        } else if (r.isCharacters()) {
            // Character data may arrive in several pieces, so it is appended until the element
            // closes.
            text += r.text();
        } else if (r.isEndElement()) {
            // After takeLast the stack holds only the ancestors, so size 3 means the closing
            // element sat one level below the operation.
            const QString name = path.takeLast();
            if (path.size() == 3 && path[1] == QLatin1String("Body"))
                out.parameters.append({name, nil ? std::nullopt : std::optional<QString>(text)});
            else if (path.size() >= 3 && path[1] == QLatin1String("Header") && path[2] == QLatin1String("Security")) {
                // Each header field counts only in its expected namespace. A same-named element in
                // another namespace is ignored.
                if (name == QLatin1String("Created") && r.namespaceUri() == ns(kWsuNamespace))
                    out.created = text;
                else if (name == QLatin1String("Expires") && r.namespaceUri() == ns(kWsuNamespace))
                    out.expires = text;
                else if (name == QLatin1String("Username") && r.namespaceUri() == ns(kWsseNamespace))
                    out.username = text;
                else if (name == QLatin1String("Password") && r.namespaceUri() == ns(kWsseNamespace))
                    out.password = text;
            }
            // Also cleared at every end tag, so the text kept for a parent holds only what follows
            // its last child.
            text.clear();
        }
    }
    if (r.hasError()) {
        error = r.errorString();
        return false;
    }
    return true;
}

// Writes the SOAP envelope around what `body` writes.
QByteArray envelope(const std::function<void(QXmlStreamWriter&)>& body)
{
    // The writer appends into this array. The s prefix is declared before Envelope starts, so the
    // root element carries the declaration.
    QByteArray xml;
    QXmlStreamWriter w(&xml);
    w.writeStartDocument();
    w.writeNamespace(ns(kSoapEnvelopeNamespace), QStringLiteral("s"));
    w.writeStartElement(ns(kSoapEnvelopeNamespace), QStringLiteral("Envelope"));
    w.writeStartElement(ns(kSoapEnvelopeNamespace), QStringLiteral("Body"));
    // The callback writes inside Body, and the two end calls then close Body and Envelope, so it
    // must close every element it opens.
    body(w);
    w.writeEndElement();
    w.writeEndElement();
    w.writeEndDocument();
    return xml;
}

// A present value becomes a text element even when empty, and an absent one becomes an empty
// element with xsi:nil="true", so a reader can tell "" from no value.
void writeText(QXmlStreamWriter& w, const QString& nsUri, const QString& name, const std::optional<QString>& value)
{
    if (value) {
        w.writeTextElement(nsUri, name, *value);
        return;
    }
    w.writeStartElement(nsUri, name);
    w.writeAttribute(ns(kXsiNamespace), QStringLiteral("nil"), QStringLiteral("true"));
    w.writeEndElement();
}

// Absent booleans are left out entirely instead of being written as nil, unlike writeText.
void writeBool(QXmlStreamWriter& w, const QString& name, const std::optional<bool>& value)
{
    if (value)
        w.writeTextElement(ns(kEntityNamespace), name, *value ? QStringLiteral("true") : QStringLiteral("false"));
}

// A missing list becomes a nil element and an empty one an empty element. Each entry writes
// LastUpdated only when set, and its name and value through writeText.
void writeProperties(QXmlStreamWriter& w, const QString& name,
                     const std::optional<QList<WResourcePropertyValue>>& list)
{
    const QString ent = ns(kEntityNamespace);
    if (!list) {
        writeText(w, ent, name, std::nullopt);
        return;
    }
    w.writeStartElement(ent, name);
    for (const WResourcePropertyValue& p : *list) {
        w.writeStartElement(ent, QStringLiteral("WResourcePropertyValue"));
        if (p.LastUpdated)
            w.writeTextElement(ent, QStringLiteral("LastUpdated"), p.LastUpdated->toString(Qt::ISODateWithMs));
        writeText(w, ent, QStringLiteral("PropertyName"), p.PropertyName);
        writeText(w, ent, QStringLiteral("Value"), p.Value);
        w.writeEndElement();
    }
    w.writeEndElement();
}

// Wraps the items in the operation's Response and Result elements, gives every item element the
// same name, and lets writeItem fill its fields. An empty list yields an empty Result element.
template <typename T>
QByteArray resultXml(const QString& operation, const QString& itemName, const QList<T>& items,
                     void (*writeItem)(QXmlStreamWriter&, const T&))
{
    return envelope([&](QXmlStreamWriter& w) {
        const QString contract = ns(kServiceNamespace);
        // The contract becomes the default namespace, so Response and Result need no prefix. The a
        // and i prefixes declared on Response then serve every item below it.
        w.writeDefaultNamespace(contract);
        w.writeStartElement(contract, operation + QLatin1String("Response"));
        w.writeNamespace(ns(kEntityNamespace), QStringLiteral("a"));
        w.writeNamespace(ns(kXsiNamespace), QStringLiteral("i"));
        w.writeStartElement(contract, operation + QLatin1String("Result"));
        for (const T& item : items) {
            w.writeStartElement(ns(kEntityNamespace), itemName);
            writeItem(w, item);
            w.writeEndElement();
        }
        w.writeEndElement();
        w.writeEndElement();
    });
}

// Every writer here emits fields in alphabetical order of element name, and a new field has to
// keep that order for the output to keep its shape.
void writeNet(QXmlStreamWriter& w, const WNetInfo& n)
{
    writeText(w, ns(kEntityNamespace), QStringLiteral("GatewayUrl"), n.GatewayUrl);
    // Identifiers are omitted when absent instead of being written as nil.
    if (n.Id)
        w.writeTextElement(ns(kEntityNamespace), QStringLiteral("Id"), *n.Id);
    writeBool(w, QStringLiteral("IsAttached"), n.IsAttached);
}

void writeServer(QXmlStreamWriter& w, const WServerInfo& s)
{
    const QString ent = ns(kEntityNamespace);
    if (s.Id)
        w.writeTextElement(ent, QStringLiteral("Id"), *s.Id);
    if (s.IdNet)
        w.writeTextElement(ent, QStringLiteral("IdNet"), *s.IdNet);
    writeBool(w, QStringLiteral("IsAttached"), s.IsAttached);
    if (s.ServerType)
        w.writeTextElement(ent, QStringLiteral("ServerType"), serverTypeName(*s.ServerType));
    writeText(w, ent, QStringLiteral("Url"), s.Url);
}

// Mixes three absence rules: identifiers and FilterTagIds are omitted, text fields and Properties
// or States become nil, and booleans are omitted.
void writeDriver(QXmlStreamWriter& w, const WDriverFullInfo& d)
{
    const QString ent = ns(kEntityNamespace);
    if (d.DeviceServerId)
        w.writeTextElement(ent, QStringLiteral("DeviceServerId"), *d.DeviceServerId);
    writeText(w, ent, QStringLiteral("DriverType"), d.DriverType);
    if (d.FilterTagIds) {
        w.writeStartElement(ent, QStringLiteral("FilterTagIds"));
        // Array items use their own namespace, declared as b on the list element so each guid
        // child can use it.
        w.writeNamespace(ns(kArraysNamespace), QStringLiteral("b"));
        for (const QString& id : *d.FilterTagIds)
            w.writeTextElement(ns(kArraysNamespace), QStringLiteral("guid"), id);
        w.writeEndElement();
    }
    if (d.Id)
        w.writeTextElement(ent, QStringLiteral("Id"), *d.Id);
    writeBool(w, QStringLiteral("IsActive"), d.IsActive);
    writeBool(w, QStringLiteral("IsUnknownID"), d.IsUnknownID);
    writeText(w, ent, QStringLiteral("Name"), d.Name);
    if (d.ParentId)
        w.writeTextElement(ent, QStringLiteral("ParentId"), *d.ParentId);
    writeText(w, ent, QStringLiteral("ParentPropertyName"), d.ParentPropertyName);
    writeProperties(w, QStringLiteral("Properties"), d.Properties);
    if (d.State) {
        w.writeStartElement(ent, QStringLiteral("State"));
        // Declares the driver namespace as the default on State. The element keeps its
        // entity-namespace name, and its text is the name deviceStateName gives for the value.
        w.writeDefaultNamespace(ns(kDriverNamespace));
        w.writeCharacters(deviceStateName(*d.State));
        w.writeEndElement();
    }
    writeProperties(w, QStringLiteral("States"), d.States);
}

}  // namespace

// Makes a P-256 key and a certificate signed with it, with subject and issuer both CN=commonName,
// and returns both as PEM. An OpenSSL failure at any step returns an empty pair.
SelfSignedPem makeSelfSignedCertificate(const QString& commonName)
{
    PKeyPtr key(EVP_EC_gen("P-256"));
    X509Ptr cert(X509_new());
    if (!key || !cert)
        return {};
    // The version field is zero-based, so 2 marks an X.509 v3 certificate.
    X509_set_version(cert.get(), 2);
    // Masking to 31 bits keeps the serial non-negative and within a long.
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), long(QDateTime::currentSecsSinceEpoch() & 0x7fffffff));
    // Valid from one hour before now until 365 days after it, so a slightly late clock does not
    // see it as not yet valid.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 365L * 24 * 3600);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    const QByteArray cn = commonName.toUtf8();
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.constData()),
                               int(cn.size()), -1, 0);
    // Setting the issuer equal to the subject makes the certificate self-signed.
    X509_set_issuer_name(cert.get(), name);
    // X509_sign returns the signature size, so 0 is its failure value.
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0)
        return {};

    SelfSignedPem pem;
    BioPtr certBio(BIO_new(BIO_s_mem()));
    BioPtr keyBio(BIO_new(BIO_s_mem()));
    // The key is written unencrypted, with no cipher and no passphrase.
    if (PEM_write_bio_X509(certBio.get(), cert.get()) != 1
        || PEM_write_bio_PrivateKey(keyBio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return {};
    pem.certificate = bioText(certBio.get());
    pem.privateKey = bioText(keyBio.get());
    return pem;
}

// A SOAP 1.1 fault, with faultcode and faultstring as unqualified children of Fault.
QByteArray AcsSim::faultXml(const QString& code, const QString& text)
{
    return envelope([&](QXmlStreamWriter& w) {
        w.writeStartElement(ns(kSoapEnvelopeNamespace), QStringLiteral("Fault"));
        w.writeTextElement(QStringLiteral("faultcode"), code);
        w.writeTextElement(QStringLiteral("faultstring"), text);
        w.writeEndElement();
    });
}

// Holds the state shared by httplib's handler threads and the test's calls. While the server runs,
// stopping, hang, model, raw and requests are touched only with mutex held.
struct AcsSim::Impl {
    Options options;
    std::unique_ptr<httplib::SSLServer> server;
    std::thread thread;
    int port = 0;

    mutable std::mutex mutex;
    // Signalled by setHang and stop so that handlers held by hang re-check their condition.
    std::condition_variable wake;
    bool stopping = false;
    bool hang = false;
    Model model;
    std::optional<RawAnswer> raw;
    std::vector<Request> requests;

    // A clock given in the options replaces the platform clock, so tests can place the timestamp
    // window at a fixed time.
    QDateTime now() const { return options.clock ? options.clock() : platform::currentDateTimeUtc(); }

    // The service's answer: status and SOAP text.
    std::pair<int, QByteArray> serve(const httplib::Request& req)
    {
        // Checks run in a fixed order, each with its own fault. Malformed XML gives 400, and a
        // wrong namespace or SOAPAction, bad credentials or an out-of-window timestamp give 500.
        SoapRequest soap;
        QString error;
        if (!parseRequest(QByteArray::fromStdString(req.body), soap, error))
            return {400, faultXml(QStringLiteral("s:Client"), QStringLiteral("Malformed request: ") + error)};
        // The SOAPAction header must equal what soapAction gives for the operation found in the
        // body, so a header naming another operation is refused.
        if (soap.operationNs != ns(kServiceNamespace)
            || QString::fromStdString(req.get_header_value("SOAPAction")) != soapAction(soap.operation))
            return {500, faultXml(QStringLiteral("s:Client"),
                                  QStringLiteral("The message cannot be processed at the receiver"))};
        if (soap.username != options.login || soap.password != options.password)
            return {500, faultXml(QStringLiteral("s:Client"),
                                  QStringLiteral("The security token could not be authenticated or authorized"))};
        // A missing or unparsable timestamp is invalid and leads to the expiry fault below.
        const QDateTime created = QDateTime::fromString(soap.created, Qt::ISODateWithMs);
        const QDateTime expires = QDateTime::fromString(soap.expires, Qt::ISODateWithMs);
        const QDateTime at = now();
        // Allows five minutes of leeway on each side. With now at 12:00, Created may be as late as
        // 12:05, and Expires must be after 11:55 and after Created.
        if (!created.isValid() || !expires.isValid() || created > at.addSecs(kClockSkewSeconds)
            || expires <= at.addSecs(-kClockSkewSeconds) || expires <= created)
            return {500, faultXml(QStringLiteral("s:Client"),
                                  QStringLiteral("The message has expired or is not yet valid"))};

        // The lock is taken only after validation, so each answer reads one consistent model.
        std::lock_guard lock(mutex);
        if (soap.operation == QLatin1String("GetAllNets"))
            return {200, resultXml<WNetInfo>(soap.operation, QStringLiteral("WNetInfo"), model.nets, writeNet)};
        if (soap.operation == QLatin1String("GetNetServers")) {
            // A missing or nil id becomes the empty string, which finds nothing unless the model
            // has an entry under that key.
            const QString id = soap.parameter(QStringLiteral("id")).value_or(QString());
            if (!model.servers.contains(id))
                return {500, faultXml(QStringLiteral("s:Client"), QStringLiteral("Unknown net ") + id)};
            return {200, resultXml<WServerInfo>(soap.operation, QStringLiteral("WServerInfo"), model.servers.value(id),
                                                writeServer)};
        }
        if (soap.operation == QLatin1String("GetServerDriversFullInfo")) {
            const QString id = soap.parameter(QStringLiteral("serverID")).value_or(QString());
            if (!model.drivers.contains(id))
                return {500, faultXml(QStringLiteral("s:Client"), QStringLiteral("Unknown server ") + id)};
            return {200, resultXml<WDriverFullInfo>(soap.operation, QStringLiteral("WDriverFullInfo"),
                                                    model.drivers.value(id), writeDriver)};
        }
        // A request that passes every check but names none of the three operations still faults.
        return {500, faultXml(QStringLiteral("s:Client"), QStringLiteral("Unknown operation"))};
    }
};

AcsSim::AcsSim(Options options) : d(std::make_unique<Impl>())
{
    d->options = std::move(options);
}

// Stops the listener and joins its thread, and does nothing if start never got as far as launching
// it.
AcsSim::~AcsSim() { stop(); }

// Returns true only after the listener thread reports that the server is running.
bool AcsSim::start(QString* error)
{
    // An empty PEM from a failed makeSelfSignedCertificate makes both reads below fail, which ends
    // in "cannot make a certificate".
    const SelfSignedPem pem = makeSelfSignedCertificate(d->options.address);
    // The PEM text is read back into OpenSSL objects because the server constructor takes an X509
    // and a key.
    BioPtr certBio(BIO_new_mem_buf(pem.certificate.constData(), int(pem.certificate.size())));
    BioPtr keyBio(BIO_new_mem_buf(pem.privateKey.constData(), int(pem.privateKey.size())));
    X509Ptr cert(PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr));
    PKeyPtr key(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
    if (!cert || !key) {
        if (error)
            *error = QStringLiteral("cannot make a certificate");
        return false;
    }
    // The server takes its own references to both.
    d->server = std::make_unique<httplib::SSLServer>(cert.get(), key.get());
    if (!d->server->is_valid()) {
        if (error)
            *error = QStringLiteral("cannot set up TLS");
        return false;
    }
    // Runs on an httplib worker thread for each POST to the service path.
    d->server->Post(kServicePath, [this](const httplib::Request& req, httplib::Response& res) {
        // Every request is recorded before any check, so tests can inspect even those that are
        // refused, held or answered raw.
        Request rec{QString::fromStdString(req.path), QString::fromStdString(req.get_header_value("SOAPAction")),
                    QString::fromStdString(req.get_header_value("Content-Type")),
                    QString::fromStdString(req.get_header_value("Accept")), QByteArray::fromStdString(req.body)};
        std::optional<RawAnswer> raw;
        {
            std::unique_lock lock(d->mutex);
            d->requests.push_back(rec);
            // While hang is set the handler waits here with its request already recorded. stop
            // also ends the wait by setting stopping.
            d->wake.wait(lock, [this] { return !d->hang || d->stopping; });
            // Read after the wait, so a raw answer set while a request was held applies to that
            // request.
            raw = d->raw;
        }
        // A raw answer skips everything after it: the content-type check, SOAP parsing and
        // validation.
        if (raw) {
            res.status = raw->status;
            res.set_content(raw->body.toStdString(), raw->contentType.toStdString());
            return;
        }
        // A body not declared as text/xml gets 415 with no content, before any SOAP parsing.
        if (!QString::fromStdString(req.get_header_value("Content-Type")).startsWith(QLatin1String("text/xml"))) {
            res.status = 415;
            return;
        }
        const auto [status, body] = d->serve(req);
        res.status = status;
        res.set_content(body.toStdString(), "text/xml; charset=utf-8");
    });
    // Port 0 lets httplib pick a free port and return it. A fixed port that cannot be bound
    // becomes -1, so one check below covers both cases.
    d->port = d->options.port == 0 ? d->server->bind_to_any_port(d->options.address.toStdString())
                                   : (d->server->bind_to_port(d->options.address.toStdString(), d->options.port)
                                          ? d->options.port
                                          : -1);
    if (d->port <= 0) {
        if (error)
            *error = QStringLiteral("cannot listen on %1:%2").arg(d->options.address).arg(d->options.port);
        return false;
    }
    // Reset before the listener thread starts. Left true after an earlier stop, it would let every
    // held handler through at once.
    d->stopping = false;
    // Binding already happened on this thread, so the new thread only accepts and serves.
    d->thread = std::thread([this] { d->server->listen_after_bind(); });
    // stop() only reaches a server that already runs.
    while (!d->server->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

// Sets stopping under the lock, wakes held handlers, then stops the server and joins the listener
// thread.
void AcsSim::stop()
{
    if (!d->thread.joinable())
        return;
    {
        // stopping is set under the lock, so a waiting handler cannot miss it between checking the
        // condition and sleeping.
        std::lock_guard lock(d->mutex);
        d->stopping = true;
    }
    // Held handlers are woken before the server stops, so none is left waiting on hang during
    // shutdown.
    d->wake.notify_all();
    d->server->stop();
    d->thread.join();
}

// Meaningful only after a successful start.
quint16 AcsSim::port() const { return quint16(d->port); }
QString AcsSim::hostPort() const { return d->options.address + QLatin1Char(':') + QString::number(d->port); }

// Replaces the whole model. A request being served holds the same lock, so it sees either the old
// model or the new one, never a mix.
void AcsSim::setModel(const Model& model)
{
    std::lock_guard lock(d->mutex);
    d->model = model;
}

// Setting nullopt returns to normal SOAP handling.
void AcsSim::setRawAnswer(std::optional<RawAnswer> answer)
{
    std::lock_guard lock(d->mutex);
    d->raw = std::move(answer);
}

// Notifies after releasing the lock, so woken handlers can take it at once and re-check the flag.
void AcsSim::setHang(bool hang)
{
    {
        std::lock_guard lock(d->mutex);
        d->hang = hang;
    }
    d->wake.notify_all();
}

// Returns a copy, so the caller can read it while new requests keep being recorded.
std::vector<AcsSim::Request> AcsSim::requests() const
{
    std::lock_guard lock(d->mutex);
    return d->requests;
}

void AcsSim::clearRequests()
{
    std::lock_guard lock(d->mutex);
    d->requests.clear();
}

// Builds two nets, only the first attached and with a gateway. That net has a data server with no
// drivers and a device server whose drivers come from the addresses, followed by fixed extra
// entries.
AcsSim::Model AcsSim::modelForTerminals(const QStringList& terminalAddresses)
{
    // Ids take a fixed shape, with kind as eight hex digits and the count as twelve decimal
    // digits, so guid(3, 5) is 00000003-0000-4000-8000-000000000005.
    const auto guid = [](int kind, int n) {
        return QStringLiteral("%1-0000-4000-8000-%2").arg(kind, 8, 16, QLatin1Char('0')).arg(n, 12, 10, QLatin1Char('0'));
    };
    // Properties carry no LastUpdated, so writeProperties leaves that element out.
    const auto prop = [](const QString& name, const QString& value) {
        return WResourcePropertyValue{std::nullopt, name, value};
    };
    const QString address = QString::fromLatin1(kFaceAddressProperty);
    const QString biometrics = QString::fromLatin1(kBiometricsProperty);
    const QString controllerType = QStringLiteral(
        "Marovex.Vorlane.Driver.Acs.AccessPointDriver, Vorlane.Driver.Acs, Version=1.0.0.0, Culture=neutral, PublicKeyToken=null");

    Model m;
    const QString net = guid(1, 1), otherNet = guid(1, 2), dataServer = guid(2, 1), deviceServer = guid(2, 2);
    m.nets = {WNetInfo{QStringLiteral("https://127.0.0.1/"), net, true}, WNetInfo{std::nullopt, otherNet, false}};
    m.servers[net] = {WServerInfo{dataServer, net, true, ServerType::DataServer, std::nullopt},
                      WServerInfo{deviceServer, net, true, ServerType::DeviceServer, std::nullopt}};
    // An empty list rather than a missing entry, so asking for the data server's drivers gives an
    // empty result instead of a fault.
    m.drivers[dataServer] = {};

    QList<WDriverFullInfo>& drivers = m.drivers[deviceServer];
    // Shared by every driver made below, so ids are numbered from 1 in creation order.
    int n = 0;
    const auto driver = [&](const QString& type, const std::optional<QString>& name, const QString& parent,
                            QList<WResourcePropertyValue> properties) {
        WDriverFullInfo d;
        d.DeviceServerId = deviceServer;
        d.DriverType = type;
        d.Id = guid(3, ++n);
        d.IsActive = true;
        d.IsUnknownID = false;
        d.Name = name;
        d.ParentId = parent;
        d.Properties = properties;
        d.State = DeviceStateEnum::OK;
        drivers.append(d);
        return *d.Id;
    };
    const QString reader = QString::fromLatin1(kReaderDriverType);
    const QString face = QString::fromLatin1(kFaceDriverType);
    // Addresses alternate. Even positions get an access point with a reader child on port 1 with
    // biometrics True, and odd positions get a standalone face driver. With three addresses the
    // ids run as controller 1 and reader 2, then face driver 3, then controller 4 and reader 5.
    for (int i = 0; i < terminalAddresses.size(); ++i) {
        const QString& ip = terminalAddresses[i];
        if (i % 2 == 0) {
            const QString point = driver(controllerType, QStringLiteral("Entrance %1").arg(i + 1), QString(), {});
            driver(reader, QStringLiteral("Reader %1").arg(i + 1), point,
                   {prop(QStringLiteral("Port"), QStringLiteral("1")), prop(address, ip),
                    prop(biometrics, QStringLiteral("True"))});
        } else {
            driver(face, QStringLiteral("Face driver %1").arg(i + 1), QString(),
                   {prop(address, ip), prop(QString::fromLatin1(kNameProperty), QStringLiteral("Face point %1").arg(i + 1))});
        }
    }
    // Entries discovery passes over.
    const QString spare = driver(controllerType, QStringLiteral("Service door"), QString(), {});
    // A reader under the spare access point with biometrics set to False.
    driver(reader, QStringLiteral("Card reader"), spare,
           {prop(address, QStringLiteral("127.0.0.250")), prop(biometrics, QStringLiteral("False"))});
    // A reader whose address is kNeverTakenAddress.
    driver(reader, QStringLiteral("Unconfigured reader"), spare,
           {prop(address, QString::fromLatin1(kNeverTakenAddress)), prop(biometrics, QStringLiteral("True"))});
    // A second face entry for the first address written in upper case, added only when there is at
    // least one address.
    if (!terminalAddresses.isEmpty())
        driver(face, QStringLiteral("Copy"), QString(),
               {prop(address, terminalAddresses.first().toUpper()), prop(QString::fromLatin1(kNameProperty), QStringLiteral("Copy"))});
    return m;
}

// Parses ADDR:PORT, refuses non-loopback addresses, starts the server and fills it from
// modelForTerminals. On any failure error receives the reason and nullptr comes back.
std::unique_ptr<AcsSim> AcsSim::startListing(const QString& listen, const QString& login, const QString& password,
                                             const QStringList& terminalAddresses, QString* error)
{
    // The last colon splits address from port. With no colon, colon is -1 and the format error
    // below follows.
    const qsizetype colon = listen.lastIndexOf(QLatin1Char(':'));
    bool ok = false;
    Options o;
    o.address = listen.left(colon);
    o.port = colon < 0 ? 0 : quint16(listen.mid(colon + 1).toUInt(&ok));
    o.login = login;
    o.password = password;
    // A port that is not a number leaves ok false.
    if (colon < 0 || !ok) {
        *error = QStringLiteral("--acs expects ADDR:PORT");
        return nullptr;
    }
    // A string that is not a literal address gives a null QHostAddress, which is not loopback, so
    // host names are refused too.
    if (!QHostAddress(o.address).isLoopback()) {
        *error = QStringLiteral("--acs takes a loopback address only");
        return nullptr;
    }
    auto sim = std::make_unique<AcsSim>(o);
    if (!sim->start(error))
        return nullptr;
    // The model is set only after the server is already running.
    sim->setModel(modelForTerminals(terminalAddresses));
    return sim;
}
