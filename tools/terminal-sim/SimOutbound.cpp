/*
 * Sends the simulated terminal's own HTTP traffic, limited to http URLs whose host is a literal
 * loopback address. Firmware fetches and heartbeats each run on a thread kept in m_threads.
 * m_mutex guards the firmware result, the heartbeat count, the source address and the stopping
 * flag, and m_wake wakes sleeping heartbeats. stop() ends and joins those threads, and the
 * destructor calls it; stop() then resets m_stopping, so fetches and heartbeats can start again
 * afterwards.
 */
#include "SimOutbound.h"

#include <httplib.h>

#include <QCryptographicHash>
#include <QHostAddress>
#include <QUrl>

#include <optional>

namespace {

struct Target {
    std::string host;
    int port = 80;
    std::string pathAndQuery;
};

std::optional<Target> loopbackTarget(const QString& text)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("http"))
        return std::nullopt;
    const QHostAddress host(url.host());
    if (host.isNull() || !host.isLoopback())
        return std::nullopt;
    Target t;
    t.host = host.toString().toStdString();
    t.port = url.port(80);
    t.pathAndQuery = url.path(QUrl::FullyEncoded).toStdString();
    if (t.pathAndQuery.empty())
        t.pathAndQuery = "/";
    if (url.hasQuery())
        t.pathAndQuery += "?" + url.query(QUrl::FullyEncoded).toStdString();
    return t;
}

std::unique_ptr<httplib::Client> clientFor(const Target& t, int readTimeoutSec, const QString& source = {})
{
    auto c = std::make_unique<httplib::Client>(t.host, t.port);
    if (!source.isEmpty())
        c->set_interface(source.toStdString());
    c->set_connection_timeout(2);
    c->set_read_timeout(readTimeoutSec);
    c->set_write_timeout(5);
    return c;
}

}  // namespace

SimOutbound::~SimOutbound() { stop(); }

bool SimOutbound::isLoopbackUrl(const QString& url) { return loopbackTarget(url).has_value(); }

void SimOutbound::setSourceAddress(const QString& address)
{
    std::lock_guard lock(m_mutex);
    m_source = address;
}

void SimOutbound::fetchFirmware(const QString& url)
{
    std::lock_guard lock(m_mutex);
    m_firmware = Firmware{};
    m_firmware.url = url;
    const std::optional<Target> target = loopbackTarget(url);
    // While stop() is running, a fetch is refused rather than starting a thread that this stop()
    // would not join.
    if (!target || m_stopping) {
        m_firmware.status = QStringLiteral("refused");
        m_firmware.error = QStringLiteral("only http addresses on loopback are fetched");
        return;
    }
    m_firmware.status = QStringLiteral("fetching");
    // The source address is copied now, so a later setSourceAddress does not change a fetch
    // already under way.
    m_threads.emplace_back([this, t = *target, url, source = m_source] {
        QCryptographicHash hash(QCryptographicHash::Sha256);
        qint64 size = 0;
        auto client = clientFor(t, 30, source);
        const auto res = client->Get(t.pathAndQuery.c_str(), [&](const char* data, size_t len) {
            hash.addData(QByteArrayView(data, qsizetype(len)));
            size += qint64(len);
            // Returning false from the content callback ends the download once stop() sets
            // m_stopping.
            std::lock_guard lock(m_mutex);
            return !m_stopping;
        });
        std::lock_guard lock(m_mutex);
        // fetchFirmware resets m_firmware under the same lock, so a different url here means a
        // later request owns the result.
        if (m_firmware.url != url)
            return;  // a newer upgrade took over
        m_firmware.httpStatus = res ? res->status : 0;
        m_firmware.size = size;
        m_firmware.sha256 = QString::fromLatin1(hash.result().toHex());
        if (res && res->status == 200) {
            m_firmware.status = QStringLiteral("done");
        } else {
            m_firmware.status = QStringLiteral("failed");
            m_firmware.error = res ? QStringLiteral("HTTP %1").arg(res->status)
                                   : QString::fromStdString(httplib::to_string(res.error()));
        }
    });
}

SimOutbound::Firmware SimOutbound::firmware() const
{
    std::lock_guard lock(m_mutex);
    return m_firmware;
}

int SimOutbound::postJson(const QString& url, const QByteArray& body, QString* error)
{
    const std::optional<Target> target = loopbackTarget(url);
    if (!target) {
        if (error)
            *error = QStringLiteral("not a loopback http address: %1").arg(url);
        return -1;
    }
    auto client = clientFor(*target, 5);
    const auto res = client->Post(target->pathAndQuery.c_str(), body.constData(), size_t(body.size()), "application/json");
    if (!res) {
        if (error)
            *error = QString::fromStdString(httplib::to_string(res.error()));
        return -1;
    }
    return res->status;
}

void SimOutbound::startHeartbeat(int seconds, std::function<QString()> url, std::function<QByteArray()> body)
{
    if (seconds <= 0)
        return;
    std::lock_guard lock(m_mutex);
    m_threads.emplace_back([this, seconds, url = std::move(url), body = std::move(body)] {
        std::unique_lock lock(m_mutex);
        // wait_for returns false only on a timeout without m_stopping, so each full period sends
        // one heartbeat and stop() ends the loop at once.
        while (!m_wake.wait_for(lock, std::chrono::seconds(seconds), [this] { return m_stopping; })) {
            // The lock is dropped for the callbacks and the post, which can last as long as the
            // client timeouts allow, so other members are not blocked meanwhile.
            lock.unlock();
            const QString to = url();
            // Any HTTP answer counts as sent, even an error status; an empty or refused URL and a
            // missing answer do not.
            const bool sent = !to.isEmpty() && postJson(to, body()) > 0;
            lock.lock();
            if (sent)
                ++m_heartbeats;
        }
    });
}

int SimOutbound::heartbeatsSent() const
{
    std::lock_guard lock(m_mutex);
    return m_heartbeats;
}

void SimOutbound::stop()
{
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        // Threads are joined outside the lock because they take m_mutex themselves to see
        // m_stopping.
        threads.swap(m_threads);
    }
    m_wake.notify_all();
    for (std::thread& t : threads)
        t.join();
    std::lock_guard lock(m_mutex);
    m_stopping = false;
}
