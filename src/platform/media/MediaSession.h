#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>

namespace zrp {

// What the desktop's media controls (panel applets, lock screen, media keys handled by the
// desktop) see of the player and what they can ask of it: the MPRIS interfaces
// "org.mpris.MediaPlayer2" and "org.mpris.MediaPlayer2.Player" at /org/mpris/MediaPlayer2 on the
// session bus. It only reports and relays: the player tells it its state, and whatever the
// desktop asks arrives through the handlers, on the main thread.
//
// While seeking is off (an ad plays), Seek and SetPosition do nothing, as the scrubber does.
// The bus entry exists as long as the session object: make one per video shown.
class MediaSession : public QObject
{
    Q_OBJECT
public:
    enum class Status
    {
        Stopped,
        Playing,
        Paused
    };

    struct Handlers
    {
        std::function<void()> play = {};
        std::function<void()> pause = {};
        std::function<void()> playPause = {};
        std::function<void()> stop = {};
        std::function<void()> raise = {};
        std::function<void(double seconds)> seekTo = {}; // absolute, on the timeline shown
        std::function<double()> position = {};           // seconds, on the timeline shown
        std::function<void(double volume)> setVolume = {};
    };

    struct Metadata
    {
        QString trackId; // an object path element: letters, digits and '_' only
        QString title;
        QString album; // the program
        double lengthSeconds = 0;
        QUrl artUrl;
        bool operator==(const Metadata&) const = default;
    };

    static inline const QString kObjectPath = QStringLiteral("/org/mpris/MediaPlayer2");
    static inline const QString kRootInterface = QStringLiteral("org.mpris.MediaPlayer2");
    static inline const QString kPlayerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");

    // Registers on the given bus (the session bus by default) under
    // "org.mpris.MediaPlayer2.<name>", or "<...>.instance<pid>" when another process holds it.
    // Without a bus nothing is registered and every report is a no-op.
    explicit MediaSession(const QString& name, const QDBusConnection& bus = QDBusConnection::sessionBus(),
                          QObject* parent = nullptr);
    ~MediaSession() override;

    bool isRegistered() const { return !m_serviceName.isEmpty(); }
    QString serviceName() const { return m_serviceName; }
    QString identity() const { return m_identity; }
    void setIdentity(const QString& identity) { m_identity = identity; }

    void setHandlers(Handlers handlers) { m_handlers = std::move(handlers); }

    // ---- what the player reports ----------------------------------------------------------
    void setStatus(Status status);
    Status status() const { return m_status; }
    void setMetadata(const Metadata& metadata);
    const Metadata& metadata() const { return m_metadata; }
    void setCanSeek(bool canSeek);
    bool canSeek() const { return m_canSeek; }
    void setVolume(double volume);
    double volume() const { return m_volume; }
    // The position jumped (a seek, a restart): the desktop re-reads it.
    void notifySeeked(double seconds);

    // ---- what the desktop asks (the bus adaptors call these) ------------------------------
    QString playbackStatusText() const;
    QVariantMap metadataMap() const;
    qlonglong positionMicroseconds() const;
    void requestPlay();
    void requestPause();
    void requestPlayPause();
    void requestStop();
    void requestRaise();
    void requestSeekBy(qlonglong offsetMicroseconds);
    void requestSetPosition(const QString& trackPath, qlonglong positionMicroseconds);
    void requestVolume(double volume);

    QString
    trackPath() const; // the object path of the current track, or "/org/mpris/MediaPlayer2/TrackList/NoTrack"

signals:
    void seeked(qlonglong positionMicroseconds); // relayed as the Player's Seeked signal

private:
    void propertiesChanged(const QVariantMap& changed);

    QDBusConnection m_bus;
    QString m_serviceName;
    QString m_identity = QStringLiteral("ZRP");
    Handlers m_handlers;
    Status m_status = Status::Stopped;
    Metadata m_metadata;
    bool m_canSeek = false;
    double m_volume = 1.0;
};

} // namespace zrp
