/*
 * Builds the playback control rack, wires its buttons, scrubber, caption menu and volume view to
 * delegate calls, and keeps the rack in step with a data source object. The source is watched
 * generically: for each named property with a notify signal, that signal is connected to an
 * observeX slot. The slot reads the property again and calls the matching reaction. m_observations
 * holds those connections so that setDataSource and the destructor can drop them. m_duration stays
 * 0 until videoDuration is reported, and until then the scrubber and ad marks stay at their empty
 * values.
 */
#include "ZRPPlayBackController.h"

#include "ZRPCCView.h"
#include "ZRPCustomUISlider.h"
#include "ZRPPlaybackControlView.h"
#include "ZRPPlayerButton.h"
#include "ZRPVideoPlayer.h"
#include "ZRPVideoPositionView.h"
#include "ZRPVolumeExpanderView.h"
#include "ui/Fade.h"

#include <QLabel>
#include <QMetaProperty>
#include <QPushButton>
#include <QVariant>
#include <cmath>

namespace zrp {

namespace {
// Compared against the integer read from the source's playbackState property.
constexpr int kStatePlaying = 4;
constexpr int kStatePaused = 5;
// Mask tested against the source's mediaType to decide whether captions are offered.
constexpr int kClosedCaptionBit = 4;
constexpr int kControlsFadeMs = 300;

int roundedSeconds(double s)
{
    // NaN and infinity are shown as 0 seconds.
    if (!std::isfinite(s))
        return 0;
    return int(std::lround(s));
}
} // namespace

ZRPPlayBackController::ZRPPlayBackController(const QRect& frame, QWidget* parentView, QObject* parent)
    : QObject(parent)
{
    m_view = new ZRPPlaybackControlView(parentView);
    m_view->setGeometry(frame);
    m_view->hide();

    connect(m_view->playButton(), &QPushButton::clicked, this, &ZRPPlayBackController::playPressed);
    connect(m_view->pauseButton(), &QPushButton::clicked, this, &ZRPPlayBackController::pausePressed);
    connect(m_view->doneButton(), &QPushButton::clicked, this, &ZRPPlayBackController::donePressed);
    connect(m_view->fullScreenButton(), &QPushButton::clicked, this,
            &ZRPPlayBackController::fullScreenPressed);

    ZRPCustomUISlider* scrubber = m_view->scrubber();
    connect(scrubber, &ZRPCustomUISlider::startScrubbing, this, &ZRPPlayBackController::startScrubbing);
    connect(scrubber, &ZRPCustomUISlider::scrubbing, this, &ZRPPlayBackController::scrubbing);
    connect(scrubber, &ZRPCustomUISlider::stopScrubbing, this, &ZRPPlayBackController::stopScrubbing);

    // The viewer's choice first updates the state and the delegate, then raises its own signal so
    // owners can tell it from changes made in code.
    connect(m_view->ccView(), &ZRPCCView::optionChosen, this, [this](bool enabled) {
        setCCEnabled(enabled);
        emit captionsChosenByViewer(enabled);
    });

    ZRPVolumeExpanderView* volume = m_view->volumeView();
    connect(volume, &ZRPVolumeExpanderView::volumeChosen, this, &ZRPPlayBackController::setVolumeFromViewer);
    connect(volume, &ZRPVolumeExpanderView::draggingChanged, this, [this](bool dragging) {
        // Only real changes reach the delegate, so repeated reports of the same dragging state are
        // not passed on twice.
        if (dragging == m_slidingVolume)
            return;
        m_slidingVolume = dragging;
        if (m_delegate)
            m_delegate->userIsDraggingVolumeSlider(dragging);
    });
}

ZRPPlayBackController::~ZRPPlayBackController()
{
    for (const QMetaObject::Connection& c : std::as_const(m_observations))
        disconnect(c);
}

QString ZRPPlayBackController::formatTime(int s)
{
    // The remainder keeps the sign of s, as C++'s % does.
    const int r = s % 3600;
    // Under an hour there is no hour field. With 75, this gives "- 1:15". With 3725, r is 125 and
    // the result is "- 1:02:05".
    if (s >= -3599 && s < 3600)
        return QString::asprintf("-%2d:%02d", r / 60, r % 60);
    return QString::asprintf("-%2d:", s / 3600) + QString::asprintf("%02d:%02d", r / 60, r % 60);
}

// ---- observation ----------------------------------------------------------------------------

void ZRPPlayBackController::observe(const char* property, const char* slot)
{
    const QMetaObject* meta = m_dataSource->metaObject();
    const int index = meta->indexOfProperty(property);
    // A missing property, or one without a notify signal, is silently not observed, so a source
    // may offer only some of the properties.
    if (index < 0)
        return;
    const QMetaProperty p = meta->property(index);
    if (!p.hasNotifySignal())
        return;
    const int slotIndex = metaObject()->indexOfSlot(QMetaObject::normalizedSignature(slot).constData());
    // Connected by meta-method, so the slot must be declared as a slot under the name given.
    m_observations << connect(m_dataSource, p.notifySignal(), this, metaObject()->method(slotIndex));
}

QVariant ZRPPlayBackController::sourceValue(const char* property) const
{
    // Without a source, the invalid QVariant converts to 0, false or 0.0 in the observe slots.
    return m_dataSource ? m_dataSource->property(property) : QVariant();
}

void ZRPPlayBackController::setDataSource(QObject* dataSource)
{
    // Old connections are cut first, so a previous source can no longer drive the rack.
    for (const QMetaObject::Connection& c : std::as_const(m_observations))
        disconnect(c);
    m_observations.clear();
    m_dataSource = dataSource;
    if (!dataSource)
        return;
    observe("currentPlaybackTime", "observeCurrentPlaybackTime()");
    observe("videoDuration", "observeVideoDuration()");
    observe("playbackState", "observePlaybackState()");
    observe("fullScreen", "observeFullScreen()");
    observe("mediaType", "observeMediaType()");
    observe("airPlayActive", "observeAirPlayActive()");
    observe("volume", "observeVolume()");
    // Subtitles in WebVTT form may become known after the tracks: offer the menu then too.
    if (auto* engine = qobject_cast<ZRPVideoPlayer*>(dataSource))
        m_observations << connect(engine, &ZRPVideoPlayer::legibleOptionsChanged, this,
                                  [this, engine] { mediaTypeChanged(engine->mediaType()); });
    // Only the volume is read at once. The other values wait for their first notification.
    const QVariant volume = sourceValue("volume");
    if (volume.isValid())
        m_view->volumeView()->setVolume(volume.toDouble());
}

void ZRPPlayBackController::observeCurrentPlaybackTime()
{
    currentPlaybackTimeChanged(sourceValue("currentPlaybackTime").toDouble());
}

void ZRPPlayBackController::observeVideoDuration()
{
    videoDurationChanged(sourceValue("videoDuration").toDouble());
}

void ZRPPlayBackController::observePlaybackState()
{
    playbackStateChanged(sourceValue("playbackState").toInt());
}

void ZRPPlayBackController::observeFullScreen()
{
    fullScreenChanged(sourceValue("fullScreen").toBool());
}

void ZRPPlayBackController::observeMediaType()
{
    mediaTypeChanged(sourceValue("mediaType").toInt());
}

void ZRPPlayBackController::observeAirPlayActive()
{
    airPlayActiveChanged(sourceValue("airPlayActive").toBool());
}

void ZRPPlayBackController::observeVolume()
{
    volumeChanged(sourceValue("volume").toDouble());
}

// ---- reactions --------------------------------------------------------------------------------

void ZRPPlayBackController::refreshRemainingTime(double seconds)
{
    m_view->remainingTimeLabel()->setText(formatTime(roundedSeconds(seconds)));
    m_view->remainingTimeLabel()->setAccessibleName(
        tr("Remaining %1").arg(m_view->remainingTimeLabel()->text().mid(1).trimmed()));
}

void ZRPPlayBackController::currentPlaybackTimeChanged(double position)
{
    refreshRemainingTime(m_duration - position);
    updateScrubberPosition(position);
}

void ZRPPlayBackController::updateScrubberPosition(double position)
{
    ZRPCustomUISlider* scrubber = m_view->scrubber();
    // With no duration, a fraction cannot be formed, so the thumb rests at 0.
    if (std::isnan(position) || m_duration == 0) {
        scrubber->setFraction(0);
        return;
    }
    // While the viewer drags, playback updates must not pull the thumb away from the finger.
    if (!m_scrubbing)
        scrubber->setFraction(position / m_duration);
}

void ZRPPlayBackController::videoDurationChanged(double duration)
{
    m_duration = std::isfinite(duration) ? duration : 0;
    // The remaining time is recomputed from the thumb's fraction against the new duration.
    refreshRemainingTime(m_duration - m_view->scrubber()->fraction() * m_duration);
    // Markers kept while the duration was unknown are turned into fractions now.
    setAdMarkers(m_adMarkers);
}

void ZRPPlayBackController::setAdMarkers(const QList<double>& markers)
{
    m_adMarkers = markers;
    // Markers are stored even when they cannot be converted yet, so videoDurationChanged can apply
    // them later.
    if (m_adMarkers.isEmpty() || m_duration <= 0)
        return;
    QList<double> fractions;
    for (double m : std::as_const(m_adMarkers)) {
        // With a duration of 600, markers 0, 300 and 700 give only 0.5.
        const double f = m / m_duration;
        // The pre-roll at 0 is never marked; a mark past the end cannot be drawn.
        if (f > 0 && f <= 1)
            fractions << f;
    }
    m_view->scrubber()->setAdMarks(fractions);
}

void ZRPPlayBackController::playbackStateChanged(int state)
{
    // Button state is left alone during a drag, and states other than the two compared are
    // ignored.
    if (m_scrubbing)
        return;
    const bool playing = state == kStatePlaying;
    if (state != kStatePlaying && state != kStatePaused)
        return;
    // The button that takes over keeps the keyboard's focus where it was.
    const bool hadFocus = m_view->playButton()->hasFocus() || m_view->pauseButton()->hasFocus();
    m_view->pauseButton()->setVisible(playing);
    m_view->playButton()->setVisible(!playing);
    if (hadFocus)
        (playing ? m_view->pauseButton() : m_view->playButton())->setFocus(Qt::TabFocusReason);
}

void ZRPPlayBackController::fullScreenChanged(bool fullScreen)
{
    m_fullScreen = fullScreen;
    updateFullScreenIcon();
}

void ZRPPlayBackController::updateFullScreenIcon()
{
    ZRPPlayerButton* b = m_view->fullScreenButton();
    b->setImage(m_fullScreen ? QStringLiteral("fullscreen_exit") : QStringLiteral("fullscreen_enter"));
    b->setAccessibleName(m_fullScreen ? tr("Leave full screen") : tr("Full screen"));
    b->setToolTip(b->accessibleName() + QStringLiteral(" (F)"));
}

void ZRPPlayBackController::offerCaptions(bool offered)
{
    ZRPCCView* cc = m_view->ccView();
    cc->setOffered(offered);
    // The shown state is matched to the kept choice whenever the menu is offered again.
    if (offered)
        cc->setState(m_ccEnabled);
}

void ZRPPlayBackController::mediaTypeChanged(int mediaType)
{
    const bool airPlay = sourceValue("airPlayActive").toBool();
    // Captions are offered for sources with the caption bit while AirPlay is off.
    offerCaptions((mediaType & kClosedCaptionBit) && !airPlay);
    if (m_delegate)
        m_delegate->setCCEnabled(m_ccEnabled);
    // WebVTT subtitles are offered regardless of the bit or AirPlay, and the current choice is
    // pushed to the engine.
    if (sourceHasSubtitlesInVTTFormat()) {
        offerCaptions(true);
        if (m_delegate)
            m_delegate->setCCEnabled(m_ccEnabled);
        setSourceCCEnabled(m_ccEnabled);
    }
}

void ZRPPlayBackController::airPlayActiveChanged(bool active)
{
    if (active)
        offerCaptions(false);
    else if (sourceValue("mediaType").toInt() & kClosedCaptionBit)
        offerCaptions(true);
}

void ZRPPlayBackController::volumeChanged(double volume)
{
    m_view->volumeView()->setVolume(volume);
}

void ZRPPlayBackController::setCCEnabled(bool enabled)
{
    m_ccEnabled = enabled;
    m_view->ccView()->setState(enabled);
    if (m_delegate)
        m_delegate->setCCEnabled(enabled);
}

void ZRPPlayBackController::setControlsHidden(bool hidden, bool animated)
{
    m_controlsHidden = hidden;
    if (hidden) {
        // The caption menu and the volume panel are closed before fading, so neither stays open on
        // hidden controls.
        m_view->ccView()->closeMenu();
        m_view->volumeView()->setExpanded(false, animated);
    }
    // A duration of 0 switches visibility at once when not animated.
    ui::fadeWidget(m_view, !hidden, animated ? kControlsFadeMs : 0);
    if (!hidden)
        m_view->raise();
}

bool ZRPPlayBackController::isAnimating() const
{
    // Either the rack or the volume panel still fading counts.
    return ui::isFading(m_view) || ui::isFading(m_view->volumeView()->panel());
}

// ---- the viewer's actions ---------------------------------------------------------------------

void ZRPPlayBackController::playPressed()
{
    if (m_delegate)
        m_delegate->playVideo();
}

void ZRPPlayBackController::pausePressed()
{
    if (m_delegate)
        m_delegate->pauseVideo();
}

void ZRPPlayBackController::donePressed()
{
    if (m_delegate)
        m_delegate->userDidStopPlayer();
}

void ZRPPlayBackController::fullScreenPressed()
{
    // The flag and icon flip at once, and the delegate is asked to change the display with
    // animation.
    m_fullScreen = !m_fullScreen;
    updateFullScreenIcon();
    if (m_delegate)
        m_delegate->changeFullScreenDisplay(m_fullScreen, true);
}

void ZRPPlayBackController::setVolumeFromViewer(double volume)
{
    volume = std::clamp(volume, 0.0, 1.0);
    m_view->volumeView()->setVolume(volume);
    // Writing the property makes the source notify, which calls volumeChanged with the same value.
    setSourceVolume(volume);
}

void ZRPPlayBackController::startScrubbing()
{
    m_scrubbing = true;
    if (m_delegate)
        m_delegate->startToSeek();
}

void ZRPPlayBackController::scrubbing(double fraction)
{
    // With a duration of 600 and a fraction of 0.25, the target is 150. The label shows "- 7:30"
    // and the bubble " 2:30".
    const double target = fraction * m_duration;
    refreshRemainingTime(m_duration - target);
    if (m_delegate)
        m_delegate->seekToTime(target);
    ZRPVideoPositionView* bubble = m_view->positionView();
    bubble->setText(formatTime(roundedSeconds(target)).remove(QLatin1Char('-')));
    // The bubble is placed before it is shown, so it never appears at a stale spot.
    m_view->placePositionView();
    if (bubble->isHidden())
        bubble->show();
}

void ZRPPlayBackController::stopScrubbing()
{
    // Cleared before the final seek, so playback updates can move the thumb again.
    m_scrubbing = false;
    if (m_delegate)
        m_delegate->endSeekToTime(m_view->scrubber()->fraction() * m_duration);
    m_view->positionView()->hide();
}

// ---- the data source's own operations ----------------------------------------------------------

bool ZRPPlayBackController::sourceHasSubtitlesInVTTFormat() const
{
    // Only a ZRPVideoPlayer source can report WebVTT subtitles. Any other source gives false.
    auto* engine = qobject_cast<ZRPVideoPlayer*>(m_dataSource.data());
    return engine && engine->hasSubtitlesInVTTFormat();
}

void ZRPPlayBackController::setSourceCCEnabled(bool enabled)
{
    if (auto* engine = qobject_cast<ZRPVideoPlayer*>(m_dataSource.data()))
        engine->setCCEnabled(enabled);
}

void ZRPPlayBackController::setSourceVolume(double volume)
{
    // Written by property name, so any source with a writable "volume" property receives it.
    if (m_dataSource)
        m_dataSource->setProperty("volume", volume);
}

} // namespace zrp
