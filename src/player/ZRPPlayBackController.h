#pragma once

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QRect>

class QWidget;

namespace zrp {

class ZRPPlaybackControlView;

// What the control rack asks of its owner, the player screen.
class ZRPPlayBackControllerDelegate
{
public:
    virtual ~ZRPPlayBackControllerDelegate() = default;
    virtual void startToSeek() = 0;
    virtual void seekToTime(double seconds) = 0;
    virtual void endSeekToTime(double seconds) = 0;
    virtual void setCCEnabled(bool enabled) = 0;
    virtual void pauseVideo() = 0;
    virtual void playVideo() = 0;
    virtual void userDidStopPlayer() = 0;
    virtual void changeFullScreenDisplay(bool fullScreen, bool animated) = 0;
    virtual void userIsDraggingVolumeSlider(bool dragging) = 0;
};

// Runs the control rack: it observes its data source (the engine) through the source's
// notifying properties "currentPlaybackTime", "videoDuration", "playbackState", "fullScreen",
// "mediaType", "airPlayActive" and "volume", and sends the viewer's actions to its delegate.
class ZRPPlayBackController : public QObject
{
    Q_OBJECT
public:
    explicit ZRPPlayBackController(const QRect& frame, QWidget* parentView = nullptr,
                                   QObject* parent = nullptr);
    ~ZRPPlayBackController() override;

    ZRPPlaybackControlView* view() const { return m_view; }

    void setDelegate(ZRPPlayBackControllerDelegate* delegate) { m_delegate = delegate; }
    ZRPPlayBackControllerDelegate* delegate() const { return m_delegate; }

    // Observes the source's properties from now on (and reads their values at once).
    void setDataSource(QObject* dataSource);
    QObject* dataSource() const { return m_dataSource; }

    // Shows or hides the rack, with a 0.3 s fade when animated. controlsHidden() is the state
    // asked for, already during the fade.
    void setControlsHidden(bool hidden, bool animated = false);
    bool controlsHidden() const { return m_controlsHidden; }
    // A fade of the rack or of the volume slider is running.
    bool isAnimating() const;

    // Start times of the item's ads, in seconds.
    void setAdMarkers(const QList<double>& markers);
    QList<double> adMarkers() const { return m_adMarkers; }

    // The viewer's caption choice: stored, and forwarded to the delegate.
    void setCCEnabled(bool enabled);
    bool isCCEnabled() const { return m_ccEnabled; }
    bool isFullScreen() const { return m_fullScreen; }
    bool isScrubbing() const { return m_scrubbing; }
    bool isSlidingVolume() const { return m_slidingVolume; }
    double duration() const { return m_duration; }

    // Remaining time: a minus sign, then m:ss (minutes in two places) below an hour, else
    // h:mm:ss with the hours in two places.
    static QString formatTime(int seconds);

    void updateScrubberPosition(double position);

    // The scrubber's three steps.
    void startScrubbing();
    void scrubbing(double fraction);
    void stopScrubbing();

    // Reactions to the data source's changes; the observation calls them, and so may a test.
    void currentPlaybackTimeChanged(double position);
    void videoDurationChanged(double duration);
    void playbackStateChanged(int state);
    void fullScreenChanged(bool fullScreen);
    void mediaTypeChanged(int mediaType);
    void airPlayActiveChanged(bool active);
    void volumeChanged(double volume);

    // The viewer's actions on the buttons.
    void playPressed();
    void pausePressed();
    void donePressed();
    void fullScreenPressed();
    // Sets the playback volume as the slider would (the keys use it too).
    void setVolumeFromViewer(double volume);

signals:
    // The viewer picked captions on or off in the menu.
    void captionsChosenByViewer(bool enabled);

private slots:
    void observeCurrentPlaybackTime();
    void observeVideoDuration();
    void observePlaybackState();
    void observeFullScreen();
    void observeMediaType();
    void observeAirPlayActive();
    void observeVolume();

private:
    void observe(const char* property, const char* slot);
    QVariant sourceValue(const char* property) const;
    void refreshRemainingTime(double seconds);
    void updateFullScreenIcon();
    void offerCaptions(bool offered);
    bool sourceHasSubtitlesInVTTFormat() const;
    void setSourceCCEnabled(bool enabled);
    void setSourceVolume(double volume);

    ZRPPlaybackControlView* m_view = nullptr;
    ZRPPlayBackControllerDelegate* m_delegate = nullptr;
    QPointer<QObject> m_dataSource;
    QList<QMetaObject::Connection> m_observations;
    QList<double> m_adMarkers;
    bool m_controlsHidden = true;
    bool m_ccEnabled = false;
    bool m_fullScreen = false;
    bool m_scrubbing = false;
    bool m_slidingVolume = false;
    double m_duration = 0;
};

} // namespace zrp
