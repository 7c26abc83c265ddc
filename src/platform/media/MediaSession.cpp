/*
 * Exposes a MediaSession on the session bus as the two MPRIS interfaces. The two adaptors are
 * created in the constructor as children of the session, and they map each bus property and method
 * onto a session getter or request method. The player pushes its state through the setters. Each
 * setter compares the new value with the stored one and, only on a change, sends one
 * PropertiesChanged signal for the Player interface. The desktop's calls come back through the
 * request methods, which forward to the matching handler and skip any handler that is unset.
 * Positions and lengths cross the bus in microseconds and are held in seconds everywhere else.
 */
#include "media/MediaSession.h"

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>

Q_LOGGING_CATEGORY(lcMediaSession, "zrp.media.session")

namespace zrp {

namespace {
// Microseconds per second, the MPRIS unit for lengths and positions.
constexpr double kMicro = 1e6;
// MPRIS's path for "no current track"; trackPath returns it while trackId is empty.
const QString kNoTrack = QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack");

// Rounds to the nearest whole microsecond, so 1.5 s gives 1500000. NaN, infinities, zero and
// negatives all give 0, so an unknown duration or position never reaches the bus as a meaningless
// number.
qlonglong toMicro(double seconds)
{
    if (!std::isfinite(seconds) || seconds <= 0)
        return 0;
    return qlonglong(std::llround(seconds * kMicro));
}
} // namespace

// org.mpris.MediaPlayer2: who we are.
class MprisRootAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
    Q_PROPERTY(bool CanQuit READ canQuit)
    Q_PROPERTY(bool CanRaise READ canRaise)
    Q_PROPERTY(bool HasTrackList READ hasTrackList)
    Q_PROPERTY(QString Identity READ identity)
    Q_PROPERTY(QString DesktopEntry READ desktopEntry)
    Q_PROPERTY(QStringList SupportedUriSchemes READ supportedUriSchemes)
    Q_PROPERTY(QStringList SupportedMimeTypes READ supportedMimeTypes)

public:
    // With the session as parent, registerObject with ExportAdaptors finds this adaptor, and Qt
    // deletes it along with the session.
    explicit MprisRootAdaptor(MediaSession* session) : QDBusAbstractAdaptor(session), m_session(session) {}
    bool canQuit() const { return false; }
    bool canRaise() const { return true; }
    bool hasTrackList() const { return false; }
    // Read on every property Get, so a setIdentity after construction shows in later reads, though
    // no change signal is sent for it.
    QString identity() const { return m_session->identity(); }
    QString desktopEntry() const { return QCoreApplication::applicationName(); }
    QStringList supportedUriSchemes() const { return {}; }
    QStringList supportedMimeTypes() const { return {}; }

public slots:
    void Raise() { m_session->requestRaise(); }
    void Quit() {} // closing the application is not the desktop's to do

private:
    MediaSession* m_session;
};

// org.mpris.MediaPlayer2.Player: the transport.
class MprisPlayerAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ playbackStatus)
    Q_PROPERTY(double Rate READ rate)
    Q_PROPERTY(double MinimumRate READ rate)
    Q_PROPERTY(double MaximumRate READ rate)
    Q_PROPERTY(QVariantMap Metadata READ metadata)
    Q_PROPERTY(double Volume READ volume WRITE setVolume)
    Q_PROPERTY(qlonglong Position READ position)
    Q_PROPERTY(bool CanGoNext READ no)
    Q_PROPERTY(bool CanGoPrevious READ no)
    Q_PROPERTY(bool CanPlay READ hasTrack)
    Q_PROPERTY(bool CanPause READ hasTrack)
    Q_PROPERTY(bool CanSeek READ canSeek)
    Q_PROPERTY(bool CanControl READ yes)

public:
    explicit MprisPlayerAdaptor(MediaSession* session) : QDBusAbstractAdaptor(session), m_session(session)
    {
        // Signals declared on an adaptor go out on the bus, so each seeked emission becomes the
        // Player's Seeked signal with the same microsecond value.
        connect(session, &MediaSession::seeked, this, &MprisPlayerAdaptor::Seeked);
    }
    QString playbackStatus() const { return m_session->playbackStatusText(); }
    // Rate, MinimumRate and MaximumRate all read 1.0, telling the desktop that the speed cannot be
    // changed from outside.
    double rate() const { return 1.0; }
    QVariantMap metadata() const { return m_session->metadataMap(); }
    double volume() const { return m_session->volume(); }
    void setVolume(double v) { m_session->requestVolume(v); }
    qlonglong position() const { return m_session->positionMicroseconds(); }
    bool no() const { return false; }
    bool yes() const { return true; }
    // CanPlay and CanPause are true only while a track is set; setMetadata announces when both
    // flip.
    bool hasTrack() const { return !m_session->metadata().trackId.isEmpty(); }
    bool canSeek() const { return m_session->canSeek(); }

public slots:
    void Next() {}
    void Previous() {}
    void Pause() { m_session->requestPause(); }
    void PlayPause() { m_session->requestPlayPause(); }
    void Stop() { m_session->requestStop(); }
    void Play() { m_session->requestPlay(); }
    // The offset is relative and in microseconds; requestSeekBy turns it into an absolute target.
    void Seek(qlonglong offset) { m_session->requestSeekBy(offset); }
    void SetPosition(const QDBusObjectPath& trackId, qlonglong position)
    {
        // Only the path string is passed on; requestSetPosition compares it with the current
        // trackPath.
        m_session->requestSetPosition(trackId.path(), position);
    }
    void OpenUri(const QString&) {} // the player opens only what the application hands it

signals:
    void Seeked(qlonglong position);

private:
    MediaSession* m_session;
};

MediaSession::MediaSession(const QString& name, const QDBusConnection& bus, QObject* parent)
    : QObject(parent), m_bus(bus)
{
    // The adaptors exist even without a bus, so the getters and request methods behave the same
    // whether or not anything is registered.
    new MprisRootAdaptor(this);
    new MprisPlayerAdaptor(this);
    // m_serviceName stays empty, so isRegistered is false and propertiesChanged sends nothing.
    if (!m_bus.isConnected()) {
        qCInfo(lcMediaSession) << "no session bus: desktop media controls are off";
        return;
    }
    // The object path is claimed before any name; if no name can be had, the path is given back at
    // the end, leaving nothing on the bus.
    if (!m_bus.registerObject(kObjectPath, this, QDBusConnection::ExportAdaptors)) {
        qCInfo(lcMediaSession) << "media controls object not registered:" << m_bus.lastError().message();
        return;
    }
    const QString base = QStringLiteral("org.mpris.MediaPlayer2.") + name;
    // Tries the plain name first, then one made unique by the pid. For name "zrp" and pid 4242
    // that is org.mpris.MediaPlayer2.zrp, then org.mpris.MediaPlayer2.zrp.instance4242.
    for (const QString& candidate :
         {base, base + QStringLiteral(".instance%1").arg(QCoreApplication::applicationPid())}) {
        // The first name that registers is kept and ends the constructor; reaching the log below
        // means both names failed.
        if (m_bus.registerService(candidate)) {
            m_serviceName = candidate;
            return;
        }
    }
    qCInfo(lcMediaSession) << "media controls name not registered:" << m_bus.lastError().message();
    m_bus.unregisterObject(kObjectPath);
}

MediaSession::~MediaSession()
{
    // Only a session that got a name has anything on the bus to remove.
    if (!isRegistered())
        return;
    m_bus.unregisterService(m_serviceName);
    m_bus.unregisterObject(kObjectPath);
}

QString MediaSession::playbackStatusText() const
{
    // Stopped breaks to the shared return, so any Status value outside the two named cases also
    // reads as "Stopped".
    switch (m_status) {
    case Status::Playing:
        return QStringLiteral("Playing");
    case Status::Paused:
        return QStringLiteral("Paused");
    case Status::Stopped:
        break;
    }
    return QStringLiteral("Stopped");
}

QString MediaSession::trackPath() const
{
    // trackId was reduced to [A-Za-z0-9_] by setMetadata, so appending it keeps a valid object
    // path: "ep 12" becomes /org/zrp/track/ep_12.
    if (m_metadata.trackId.isEmpty())
        return kNoTrack;
    return QStringLiteral("/org/zrp/track/") + m_metadata.trackId;
}

QVariantMap MediaSession::metadataMap() const
{
    QVariantMap map;
    // mpris:trackid is the one key always present; without a track the map holds only NoTrack.
    map.insert(QStringLiteral("mpris:trackid"), QVariant::fromValue(QDBusObjectPath(trackPath())));
    if (m_metadata.trackId.isEmpty())
        return map;
    if (!m_metadata.title.isEmpty())
        map.insert(QStringLiteral("xesam:title"), m_metadata.title);
    if (!m_metadata.album.isEmpty())
        map.insert(QStringLiteral("xesam:album"), m_metadata.album);
    // An unknown length is left out rather than sent as 0; 90.5 s goes out as 90500000.
    if (m_metadata.lengthSeconds > 0)
        map.insert(QStringLiteral("mpris:length"), toMicro(m_metadata.lengthSeconds));
    // An empty or invalid URL is left out rather than sent as an empty string.
    if (m_metadata.artUrl.isValid() && !m_metadata.artUrl.isEmpty())
        map.insert(QStringLiteral("mpris:artUrl"), m_metadata.artUrl.toString());
    return map;
}

qlonglong MediaSession::positionMicroseconds() const
{
    // Without a position handler the position reads as 0.
    return m_handlers.position ? toMicro(m_handlers.position()) : 0;
}

void MediaSession::setStatus(Status status)
{
    // An unchanged status sends no signal; the same holds for each setter below.
    if (status == m_status)
        return;
    m_status = status;
    propertiesChanged({{QStringLiteral("PlaybackStatus"), playbackStatusText()}});
}

void MediaSession::setMetadata(const Metadata& metadata)
{
    Metadata m = metadata;
    // Built once for all calls.
    static const QRegularExpression notPathElement(QStringLiteral("[^A-Za-z0-9_]"));
    // Replacing before the comparison means two ids that differ only in replaced characters count
    // as the same track and signal nothing.
    m.trackId.replace(notPathElement, QStringLiteral("_"));
    if (m == m_metadata)
        return;
    const bool hadTrack = !m_metadata.trackId.isEmpty();
    m_metadata = m;
    QVariantMap changed{{QStringLiteral("Metadata"), metadataMap()}};
    // CanPlay and CanPause are only sent when the session gains or loses a track, not when one
    // track follows another.
    if (hadTrack != !m_metadata.trackId.isEmpty()) {
        changed.insert(QStringLiteral("CanPlay"), !m_metadata.trackId.isEmpty());
        changed.insert(QStringLiteral("CanPause"), !m_metadata.trackId.isEmpty());
    }
    propertiesChanged(changed);
}

void MediaSession::setCanSeek(bool canSeek)
{
    if (canSeek == m_canSeek)
        return;
    m_canSeek = canSeek;
    propertiesChanged({{QStringLiteral("CanSeek"), canSeek}});
}

void MediaSession::setVolume(double volume)
{
    // Clamped to 0..1 before comparing, so 1.3 and 1.0 count as the same volume.
    volume = std::clamp(volume, 0.0, 1.0);
    // Adding 1 to both sides lets values near 0 compare, since qFuzzyCompare cannot compare
    // against 0 itself.
    if (qFuzzyCompare(volume + 1.0, m_volume + 1.0))
        return;
    m_volume = volume;
    propertiesChanged({{QStringLiteral("Volume"), volume}});
}

void MediaSession::notifySeeked(double seconds)
{
    emit seeked(toMicro(seconds));
}

void MediaSession::requestPlay()
{
    if (m_handlers.play)
        m_handlers.play();
}

void MediaSession::requestPause()
{
    if (m_handlers.pause)
        m_handlers.pause();
}

void MediaSession::requestPlayPause()
{
    if (m_handlers.playPause)
        m_handlers.playPause();
}

void MediaSession::requestStop()
{
    if (m_handlers.stop)
        m_handlers.stop();
}

void MediaSession::requestRaise()
{
    if (m_handlers.raise)
        m_handlers.raise();
}

void MediaSession::requestSeekBy(qlonglong offsetMicroseconds)
{
    // Ignored while seeking is off, without a seek handler, or without a track.
    if (!m_canSeek || !m_handlers.seekTo || m_metadata.trackId.isEmpty())
        return;
    // With the position at 30 s, an offset of -45000000 gives -15 s, which is raised to 0. On a 60
    // s track, an offset of +45000000 gives 75 s, which is cut to 60.
    double target = double(positionMicroseconds() + offsetMicroseconds) / kMicro;
    // Past either end: to that end. Nothing follows the video, so there is no "next" to go to.
    target = std::max(0.0, target);
    if (m_metadata.lengthSeconds > 0)
        target = std::min(target, m_metadata.lengthSeconds);
    m_handlers.seekTo(target);
}

void MediaSession::requestSetPosition(const QString& trackPath, qlonglong positionMicroseconds)
{
    // A request for another track, or outside this one, is ignored.
    if (!m_canSeek || !m_handlers.seekTo || m_metadata.trackId.isEmpty() || trackPath != this->trackPath())
        return;
    const double target = double(positionMicroseconds) / kMicro;
    // Unlike Seek, an absolute position out of range is dropped, not clamped: 70 s on a 60 s track
    // does nothing. With length 0 (unknown), only negative positions are dropped.
    if (target < 0 || (m_metadata.lengthSeconds > 0 && target > m_metadata.lengthSeconds))
        return;
    m_handlers.seekTo(target);
}

void MediaSession::requestVolume(double volume)
{
    // NaN is rejected here because std::clamp would pass it through unchanged. m_volume is not
    // touched: the player reports the new level back through setVolume.
    if (!std::isfinite(volume) || !m_handlers.setVolume)
        return;
    m_handlers.setVolume(std::clamp(volume, 0.0, 1.0));
}

void MediaSession::propertiesChanged(const QVariantMap& changed)
{
    // Nothing is sent unless the object and a name are both on the bus.
    if (!isRegistered())
        return;
    QDBusMessage signal = QDBusMessage::createSignal(
        kObjectPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"));
    // PropertiesChanged takes the interface name, the changed values and an empty invalidated
    // list, so every new value travels inline.
    signal << kPlayerInterface << changed << QStringList();
    m_bus.send(signal);
}

} // namespace zrp

#include "MediaSession.moc"
