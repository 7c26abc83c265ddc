#include "SingleInstance.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QThread>
#include <memory>
#include <unistd.h>

namespace {

// A launch's message is one link per line and an empty line at the end; the running client
// answers with this once it has taken them.
const QByteArray kAck = QByteArrayLiteral("ok\n");
constexpr qsizetype kMaxMessageBytes = 64 * 1024;
constexpr int kMaxLinksPerLaunch = 16;

bool isCompleteMessage(const QByteArray& buffer)
{
    return buffer == "\n" || buffer.endsWith("\n\n");
}

} // namespace

SingleInstance::SingleInstance(const QString& dataDir, QObject* parent)
    : QObject(parent), m_dataDir(QDir(dataDir).absolutePath())
{
    const QByteArray key = m_dataDir.toUtf8();
    m_name = QStringLiteral("zrp-tablet-%1-%2")
                 .arg(getuid())
                 .arg(QString::fromLatin1(
                     QCryptographicHash::hash(key, QCryptographicHash::Sha1).toHex().left(16)));
    m_lock = std::make_unique<QLockFile>(lockFileName());
    // Only a dead holder makes the lock stale: a client may run for weeks.
    m_lock->setStaleLockTime(0);
}

SingleInstance::~SingleInstance()
{
    // The server goes before the lock, so that a launch that finds the lock free finds no
    // server of ours either.
    delete m_server;
    m_server = nullptr;
}

QString SingleInstance::lockFileName() const
{
    return QDir(m_dataDir).filePath(QStringLiteral("zrp-tablet.lock"));
}

bool SingleInstance::isOwner() const
{
    return m_lock->isLocked();
}

bool SingleInstance::tryLock()
{
    return m_lock->isLocked() || m_lock->tryLock(0);
}

SingleInstance::Claim SingleInstance::claim(const QStringList& links, int waitMs, QString* message)
{
    const QDeadlineTimer deadline(waitMs);
    for (;;) {
        if (tryLock())
            return Claim::Owner;
        if (m_lock->error() != QLockFile::LockFailedError) {
            if (message)
                *message =
                    QStringLiteral("cannot lock the data folder %1 (%2).").arg(m_dataDir, lockFileName());
            return Claim::Failed;
        }
        // Held by a live process: it answers once its event loop runs.
        const int left = int(qMax<qint64>(0, deadline.remainingTime()));
        if (forwardToRunningInstance(links, qMin(left, 2000)))
            return Claim::HandedOver;
        if (deadline.hasExpired())
            break;
        QThread::msleep(quint32(qMin<qint64>(100, deadline.remainingTime())));
    }
    if (message) {
        qint64 pid = 0;
        QString host, app;
        m_lock->getLockInfo(&pid, &host, &app);
        *message = QStringLiteral("another zrp-tablet (process %1) is using the data folder %2 and did "
                                  "not answer within %3 seconds. Close it, or give another --data-dir.")
                       .arg(pid)
                       .arg(m_dataDir)
                       .arg(waitMs / 1000);
    }
    return Claim::Failed;
}

bool SingleInstance::forwardToRunningInstance(const QStringList& links, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    QLocalSocket socket;
    socket.connectToServer(m_name);
    if (!socket.waitForConnected(int(qMax<qint64>(1, deadline.remainingTime()))))
        return false;
    QByteArray message;
    for (const QString& link : links)
        message += link.toUtf8().replace('\n', ' ').replace('\r', ' ') + '\n';
    // An empty line ends the message; with no links it still asks the running one to come forward.
    message += '\n';
    socket.write(message);
    if (!socket.flush() && socket.bytesToWrite() > 0)
        socket.waitForBytesWritten(int(qMax<qint64>(1, deadline.remainingTime())));
    QByteArray reply;
    while (!reply.contains('\n') && !deadline.hasExpired() &&
           socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))))
        reply += socket.readAll();
    socket.disconnectFromServer();
    return reply.startsWith(kAck);
}

QStringList SingleInstance::linksFromMessage(const QByteArray& message)
{
    // Bounded: a link is a short text, and nobody needs thousands of them at once.
    QStringList links;
    for (const QByteArray& line : message.left(kMaxMessageBytes).split('\n')) {
        const QByteArray link = line.trimmed();
        if (link.isEmpty())
            continue;
        links << QString::fromUtf8(link);
        if (links.size() == kMaxLinksPerLaunch)
            break;
    }
    return links;
}

bool SingleInstance::listen(std::function<void(const QString&)> onLink, std::function<void()> onRaise)
{
    if (!isOwner())
        return false;
    if (!m_server) {
        m_server = new QLocalServer(this);
        m_server->setSocketOptions(QLocalServer::UserAccessOption);
    }
    if (!m_server->listen(m_name)) {
        // This process holds the folder's lock, so a socket of that name was left by a holder
        // that died: nobody lives behind it.
        QLocalServer::removeServer(m_name);
        if (!m_server->listen(m_name))
            return false;
    }
    connect(m_server, &QLocalServer::newConnection, this, [this, onLink, onRaise] {
        while (QLocalSocket* s = m_server->nextPendingConnection()) {
            auto buffer = std::make_shared<QByteArray>();
            auto done = std::make_shared<bool>(false);
            auto take = [s, buffer, done, onLink, onRaise] {
                *buffer += s->readAll();
                if (*done)
                    return;
                if (buffer->size() > kMaxMessageBytes) {
                    *done = true;
                    s->abort();
                    return;
                }
                if (!isCompleteMessage(*buffer))
                    return;
                *done = true;
                s->write(kAck);
                s->flush();
                for (const QString& link : linksFromMessage(*buffer))
                    onLink(link);
                onRaise();
            };
            connect(s, &QLocalSocket::readyRead, s, take);
            connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
            take(); // bytes that came with the connection
        }
    });
    return true;
}
