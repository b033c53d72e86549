#include "FirstHinstance.h"

#include "Platform.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QMetaMethod>
#include <QTimer>

namespace {

// What a later start sends, and what the running copy answers once it has taken the request.
const QByteArray kRequest = QByteArrayLiteral("activate\n");
const QByteArray kAnswer = QByteArrayLiteral("ok\n");
constexpr qint64 kMaxRequestBytes = 64;

// A later start must never hang on a running copy that is busy or stuck.
constexpr int kConnectWaitMs = 1000;
constexpr int kAnswerWaitMs = 1000;
// Looks at a running copy that hangs up without answering (it is ending) this many times.
constexpr int kAttempts = 3;
// Overlapping starts take turns; a turn lasts a few seconds at most, so a lock older than
// kLockStaleMs belongs to a start that got stuck.
constexpr int kLockWaitMs = 12000;
constexpr int kLockStaleMs = 10000;
// A connection that never sends its request is dropped.
constexpr int kIdleConnectionMs = 5000;


// The local server name of a program file for this session. A digest keeps it short (a Unix
// socket path has about 100 bytes) and free of characters a pipe name cannot take; the
// readable part only helps whoever lists the temporary folder.
QString guardName(const QString& programFilePath)
{
    QString fileName = QFileInfo(programFilePath).fileName();
    if (platform::fileNamesIgnoreCase())
        fileName = fileName.toCaseFolded();
    const QByteArray digest = QCryptographicHash::hash(
        (fileName + u'\n' + platform::sessionKey()).toUtf8(), QCryptographicHash::Sha256);
    QString readable;
    for (const QChar c : QFileInfo(fileName).completeBaseName().left(24)) {
        const bool plain = c.unicode() < 128 && (c.isLetterOrNumber() || c == u'-' || c == u'_');
        readable += plain ? c : u'_';
    }
    return u"vlface-guard-" + readable + u'-' + QString::fromLatin1(digest.toHex().left(24));
}

}  // namespace

FirstHinstance::FirstHinstance(QObject* parent) : QObject(parent) {}

FirstHinstance::~FirstHinstance() = default;

bool FirstHinstance::CheckFirstInstance()
{
    if (!m_answer)
        m_answer = check();
    return *m_answer;
}

bool FirstHinstance::IsGuarding() const
{
    return m_server != nullptr && m_server->isListening();
}

QString FirstHinstance::ServerPath() const
{
    return IsGuarding() ? m_server->fullServerName() : QString();
}

bool FirstHinstance::check()
{
    const QString programFile = QCoreApplication::applicationFilePath();
    if (QFileInfo(programFile).fileName().isEmpty())
        return false;
    const QString name = guardName(programFile);

    // Between "nobody answers" and "now I listen" no other start may look: two could both
    // become first (on Windows several servers can share a pipe name; on Unix one start
    // could remove the other's fresh socket as if it were stale).
    QLockFile turn(QDir(QDir::tempPath()).filePath(name + u".lock"));
    turn.setStaleLockTime(kLockStaleMs);
    if (!turn.tryLock(kLockWaitMs))
        return false;

    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        switch (askRunningCopy(name)) {
        case Peer::Answered:
        case Peer::Silent:
            return true;
        case Peer::Gone:
            continue;
        case Peer::None:
            listen(name);
            return false;
        }
    }
    return false;
}

FirstHinstance::Peer FirstHinstance::askRunningCopy(const QString& name) const
{
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(kConnectWaitMs)) {
        // Only a live listener lets a connection wait; a name left by a crashed copy is
        // refused at once.
        return socket.error() == QLocalSocket::SocketTimeoutError ? Peer::Silent : Peer::None;
    }

    QDeadlineTimer deadline(kAnswerWaitMs);
    socket.write(kRequest);
    while (socket.bytesToWrite() > 0 && socket.state() == QLocalSocket::ConnectedState
           && !deadline.hasExpired())
        socket.waitForBytesWritten(int(deadline.remainingTime()));
    while (!socket.canReadLine() && socket.state() == QLocalSocket::ConnectedState
           && !deadline.hasExpired())
        socket.waitForReadyRead(int(deadline.remainingTime()));

    if (socket.canReadLine())
        return Peer::Answered;
    // Still connected but no answer: the running copy is busy (a modal dialog, a long
    // operation) and takes the request when it gets to it. Hung up: it was ending.
    return socket.state() == QLocalSocket::ConnectedState ? Peer::Silent : Peer::Gone;
}

bool FirstHinstance::listen(const QString& name)
{
    auto* server = new QLocalServer(this);
    bool listening = server->listen(name);
    if (!listening && server->serverError() == QAbstractSocket::AddressInUseError) {
        // Nobody answered on this name, so the socket file is what a crashed copy left.
        QLocalServer::removeServer(name);
        listening = server->listen(name);
    }
    if (!listening) {
        delete server;
        return false;
    }
    connect(server, &QLocalServer::newConnection, this, &FirstHinstance::takeConnections);
    m_server = server;
    return true;
}

void FirstHinstance::takeConnections()
{
    while (QLocalSocket* peer = m_server->nextPendingConnection()) {
        connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
        connect(peer, &QLocalSocket::readyRead, this, [this, peer] { readRequest(peer); });
        QTimer::singleShot(kIdleConnectionMs, peer, [peer] {
            peer->abort();
            peer->deleteLater();
        });
        readRequest(peer);  // the request may have arrived with the connection
    }
}

void FirstHinstance::readRequest(QLocalSocket* peer)
{
    if (!peer->canReadLine()) {
        if (peer->bytesAvailable() > kMaxRequestBytes)
            peer->abort();
        return;
    }
    if (peer->readLine(kMaxRequestBytes + 1) != kRequest) {
        peer->abort();
        return;
    }
    // The later start hangs up once it has read the answer.
    peer->write(kAnswer);
    peer->flush();
    requestActivation();
}

void FirstHinstance::requestActivation()
{
    if (isSignalConnected(QMetaMethod::fromSignal(&FirstHinstance::activationRequested)))
        emit activationRequested();
    else
        m_activationPending = true;  // the window is not there yet
}

void FirstHinstance::connectNotify(const QMetaMethod& signal)
{
    if (m_activationPending
        && signal == QMetaMethod::fromSignal(&FirstHinstance::activationRequested)) {
        m_activationPending = false;
        QMetaObject::invokeMethod(this, &FirstHinstance::activationRequested, Qt::QueuedConnection);
    }
}
