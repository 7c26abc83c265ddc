#pragma once

#include <QObject>
#include <QStringList>
#include <functional>
#include <memory>

class QLocalServer;
class QLockFile;

// One running client per data folder. The first launch takes an exclusive lock on the folder and
// then answers later launches on a local socket; a later launch hands its links to it (which
// opens them and comes to the front) and ends.
class SingleInstance : public QObject
{
    Q_OBJECT
public:
    enum class Claim
    {
        Owner,      // this process holds the data folder
        HandedOver, // another process holds it and took the links
        Failed,     // another process holds it and did not answer in time; see the message
    };

    explicit SingleInstance(const QString& dataDir, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Takes the folder's lock. When a live process holds it, waits up to waitMs for that
    // process to answer and hands it the links; a lock left by a dead process is taken over.
    Claim claim(const QStringList& links, int waitMs, QString* message = nullptr);
    // The lock alone, without waiting or handing anything over.
    bool tryLock();
    bool isOwner() const;

    // True when another instance took the links (and was asked to come forward).
    bool forwardToRunningInstance(const QStringList& links, int timeoutMs = 1000);
    // Starts answering later launches; each link they send goes to onLink, and onRaise runs for
    // every later launch. Only the holder of the lock listens.
    bool listen(std::function<void(const QString&)> onLink, std::function<void()> onRaise);

    QString serverName() const { return m_name; }
    QString lockFileName() const;

    // The links of one message from a later launch: one per line, blank lines skipped, at most 16
    // from the first 64 KiB.
    static QStringList linksFromMessage(const QByteArray& message);

private:
    QString m_dataDir;
    QString m_name;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer* m_server = nullptr;
};
