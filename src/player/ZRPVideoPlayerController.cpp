/*
 * Runs one launch of the video player for a media id as a chain of steps: the video record is
 * fetched, then its stream address is requested with redirects refused (the refused redirect's
 * target is what gets played, a plain answer means refusal), then the chapter breaks and ads, and
 * finally an item is handed to the player screen. Every asynchronous outcome carries the
 * m_launchToken of its step and is dropped when the token has moved on or m_alive is gone, so
 * bumping the token abandons whatever is under way. m_currentTask records the step reached; the
 * Retry button and the application becoming active restart from it. The screen's and engine's
 * reports become tracking events, ad tracking URLs, and the contentPlaying and contentPosition
 * signals, and the caption choice is kept per program in the key-value store.
 */
#include "ZRPVideoPlayerController.h"

#include "ZRPPlayerAdWebView.h"
#include "ZRPPlayerData.h"
#include "ZRPVideoPlayer.h"
#include "ZRPVideoPlayerViewController.h"
#include "core/ApplicationState.h"
#include "core/Device.h"
#include "core/NotificationCenter.h"
#include "core/RunLoop.h"
#include "media/MpvPlayer.h"
#include "media/VideoSurface.h"
#include "net/HttpClient.h"
#include "store/KeyValueStore.h"
#include "ui/AlertView.h"
#include "ui/Kit.h"

#include <QEvent>
#include <QLoggingCategory>
#include <algorithm>
#include <cmath>
#include <limits>

Q_LOGGING_CATEGORY(lcPlayerController, "zrp.player.controller")

namespace zrp {

namespace {

// Shown when saysUnavailable reads the availability answer as a geographic refusal;
// kNotPlayableMessage is shown for any other plain answer.
const QString kGeoblockMessage = QStringLiteral("This video is only\n available in the US.");
const QString kNotPlayableMessage = QStringLiteral("This video can't be played.");
const QString kConnectMessage =
    QStringLiteral("Unable to connect to the ZRP servers. Please try again later.");
const QString kLoadingErrorTitle = QStringLiteral("Video Loading Error");
// The stored caption values: captionChoiceForProgram reads any non-empty string other than
// kCaptionsOff as captions on.
const QString kCaptionsOff = QStringLiteral("Off");
const QString kCaptionsOn = QStringLiteral("English"); // the only caption language the network offers

// What a viewer reads when the catalog cannot be reached: words, never a domain and a code.
QString viewerText(const Error& error)
{
    // Only an HTTP timeout or connection failure gets its own words; every other error, HTTP or
    // not, falls through to kConnectMessage.
    if (error.domain == HttpError::domain) {
        switch (error.code) {
        case HttpError::RequestTimedOut:
            return QStringLiteral("The request timed out.");
        case HttpError::ConnectionFailure:
            return QStringLiteral("Could not connect to the server.");
        default:
            break;
        }
    }
    return kConnectMessage;
}

// The body of a refused availability check: ASCII text, read in lower case; anything else is
// taken as the geographic refusal.
bool saysUnavailable(const QByteArray& body)
{
    // A byte above 0x7f ends the scan at once with true, so a body that is not ASCII is never
    // lowercased or searched. For ASCII, "Video Unavailable" gives true, "not found" gives false.
    for (char c : body) {
        if (static_cast<unsigned char>(c) > 0x7f)
            return true;
    }
    return body.toLower().contains("unavailable");
}

} // namespace

// Follows the overlay view's size, so the loading overlay keeps covering it.
class OverlayFollower : public QObject
{
public:
    // Parented to the overlay, so the follower is deleted with it; it watches the host through an
    // event filter.
    OverlayFollower(QWidget* overlay, QWidget* host) : QObject(overlay), m_overlay(overlay), m_host(host)
    {
        host->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The QPointers go null when either widget is destroyed, so a resize arriving after that
        // does nothing.
        if (watched == m_host && event->type() == QEvent::Resize && m_overlay && m_host)
            m_overlay->setGeometry(m_host->rect());
        // Returning false lets the host handle its own resize as usual.
        return false;
    }

private:
    QPointer<QWidget> m_overlay;
    QPointer<QWidget> m_host;
};

// m_alive is the flag whose weak copies in callbacks tell them whether the controller still
// exists.
ZRPVideoPlayerController::ZRPVideoPlayerController(QObject* parent)
    : QObject(parent), m_tracker(std::make_unique<ZRPVideoPlayerTracker>()),
      m_alive(std::make_shared<bool>(true))
{
    NotificationCenter& center = NotificationCenter::defaultCenter();
    center.addObserver(this, ApplicationState::WillResignActiveNotification,
                       [this](const Notification&) { applicationWillResignActive(); });
    center.addObserver(this, ApplicationState::DidBecomeActiveNotification,
                       [this](const Notification&) { applicationDidBecomeActive(); });
}

ZRPVideoPlayerController::~ZRPVideoPlayerController()
{
    NotificationCenter::defaultCenter().removeObserver(this);
    // First the requests: an answer being delivered on a worker thread at this moment still reads
    // m_alive, and the cancel waits for that delivery to end.
    cancelGeoBlockCheck();
    ZRPPlayerData::sharedInstance().cancelRequests();
    // Releasing the flag after the cancels makes every posted onMain call and late availability
    // answer return without touching this object.
    m_alive.reset();
    // The screen keeps plain pointers to its listeners: it must not outlive them as one.
    cleanVideoPlayer();
    if (m_alert)
        m_alert->dismissWithClickedButtonIndex(-1, false);
    m_tracker->removeTrackingBlocks();
}

ZRPVideoPlayerViewController* ZRPVideoPlayerController::videoPlayer() const
{
    return m_videoPlayer.data();
}

PlayerLoadingView* ZRPVideoPlayerController::loadingView() const
{
    return m_loadingView.data();
}

ui::AlertView* ZRPVideoPlayerController::alertView() const
{
    return m_alert.data();
}

bool ZRPVideoPlayerController::isGeoblockCheckRunning() const
{
    // Running means a connection exists that has neither finished nor been cancelled.
    return m_geoblockConnection && !m_geoblockConnection->isFinished() &&
           !m_geoblockConnection->isCancelled();
}

// ---- launch ------------------------------------------------------------------------------------

bool ZRPVideoPlayerController::launchVideoPlayerWithMediaId(const QString& mediaId, quint32 startingTime,
                                                            Error* error)
{
    // One launch at a time: any task other than Idle refuses with the busy error, written only
    // when the caller passed a pointer.
    if (m_currentTask != ZRPPlayerTaskIdle) {
        if (error)
            *error = Error(kBusyErrorName, 1,
                           {{QStringLiteral("reason"), kBusyErrorReason},
                            {QStringLiteral("message"), kBusyErrorReason}});
        return false;
    }
    // m_launchCount ties alerts to their launch in showAlert; m_launchToken invalidates outcomes
    // still on their way from a previous launch.
    ++m_launchCount;
    ++m_launchToken;
    m_mediaId = mediaId;
    // Clamped so the value fits qint32: 4000000000 becomes 2147483647.
    m_startingTime = qint32(std::min<quint32>(startingTime, quint32(std::numeric_limits<qint32>::max())));
    m_video.reset();
    // Stays empty until the availability check's redirect sets it; handStreamToPlayback builds the
    // item from it.
    m_currentURL = QUrl();
    m_adCurrent = false;
    // -1 means no content position seen yet; contentPosition returns it until content plays.
    m_lastContentPosition = -1;

    setUpVideoPlayer();
    presentVideoPlayer();

    // The loading view lies over the screen's overlay and the follower keeps it sized; with no
    // overlay it gets an empty rectangle and no follower.
    QWidget* overlay = m_videoPlayer->overlayView();
    auto* loading = new PlayerLoadingView(overlay);
    loading->setDelegate(this);
    loading->setGeometry(overlay ? overlay->rect() : QRect());
    if (overlay)
        new OverlayFollower(loading, overlay);
    loading->show();
    loading->raise();
    loading->startLoadingState();
    loading->setFocus(Qt::OtherFocusReason);
    m_loadingView = loading;

    // The analytics tracker is set up only on the controller's first launch, and only when the
    // flag asks for it.
    if (m_firstTimeLaunching && m_analyticsTrackerSetupNeeded)
        m_tracker->setupAnalyticsTracker();
    m_firstTimeLaunching = false;

    retrieveVideo();
    return true;
}

void ZRPVideoPlayerController::setUpVideoPlayer()
{
    QWidget* window = ui::mainWindow();
    // Without a main window the screen gets a fixed 1024 by 768 frame.
    const QRect frame = window ? window->rect() : QRect(0, 0, 1024, 768);
    auto* screen = new ZRPVideoPlayerViewController(frame, this);
    m_videoPlayer = screen;
    // The controller listens to both the playback and the ad reports; cleanVideoPlayer removes
    // both registrations.
    screen->setVideoPlayerListener(this);
    screen->setAdsListener(this);
    screen->setEnableAutoPlay(true);
    screen->setEnableAirPlay(true);
    screen->setSupportedOrientation(0);

    // Kept in m_screenConnections so cleanVideoPlayer can disconnect them all at once.
    m_screenConnections << connect(screen, &ZRPVideoPlayerViewController::captionChoiceChanged, this,
                                   &ZRPVideoPlayerController::captionChoiceChanged);
    // With no engine the air play and time signals stay unconnected, and the content signals are
    // refreshed only from videoStartedToPlay.
    if (ZRPVideoPlayer* engine = screen->playbackData()) {
        m_screenConnections << connect(engine, &ZRPVideoPlayer::airPlayActiveChanged, this,
                                       &ZRPVideoPlayerController::airPlayActiveChanged);
        m_screenConnections << connect(engine, &ZRPVideoPlayer::currentPlaybackTimeChanged, this,
                                       &ZRPVideoPlayerController::playbackStateOrTimeChanged);
        m_screenConnections << connect(engine, &ZRPVideoPlayer::playbackStateChanged, this,
                                       &ZRPVideoPlayerController::playbackStateOrTimeChanged);
    }
}

void ZRPVideoPlayerController::presentVideoPlayer()
{
    // Over the whole main window, as a modal screen; without a window the player is a window itself.
    QWidget* window = ui::mainWindow();
    QWidget* view = m_videoPlayer->view();
    // willAppear and didAppear bracket the show; full-screen display is switched on after the
    // screen is up.
    m_videoPlayer->willAppear(false);
    if (window) {
        view->setParent(window);
        view->setGeometry(window->rect());
        // This follower is parented to the screen's view and keeps it the size of the window.
        new OverlayFollower(view, window);
    } else {
        view->resize(1024, 768);
    }
    view->show();
    view->raise();
    m_videoPlayer->didAppear(false);
    m_videoPlayer->changeFullScreenDisplay(true, false);
}

// ---- retrieve the video ------------------------------------------------------------------------

void ZRPVideoPlayerController::onMain(quint64 token, std::function<void()> fn)
{
    // A weak copy, so the posted call can tell the controller was destroyed without keeping it
    // alive.
    std::weak_ptr<bool> alive = m_alive;
    // The token is the one captured when the step started, compared against the current one only
    // on the main thread.
    RunLoop::post([this, alive, token, fn = std::move(fn)] {
        // An outcome of a cancelled step or an earlier launch, or one for a controller gone.
        if (alive.expired() || token != m_launchToken)
            return;
        fn();
    });
}

void ZRPVideoPlayerController::retrieveVideo()
{
    // Set before the request so the Retry button and applicationDidBecomeActive know to redo this
    // step.
    m_currentTask = ZRPPlayerTaskRetrieveVideo;
    const quint64 token = m_launchToken;
    ZRPPlayerData::sharedInstance().videosForTPMediaId(
        m_mediaId,
        [this, token](const QList<ZRPPlayerVideo>& videos) {
            // The answer may arrive off the main thread; onMain moves it there and drops it if
            // stale.
            onMain(token, [this, videos] { didRetrieveVideos(videos); });
        },
        [this, token](const Error& error) {
            onMain(token, [this, error] {
                qCInfo(lcPlayerController) << "video record failed:" << error.description();
                // The spinner stops, and the alert offers Close or Retry while the task stays
                // RetrieveVideo.
                if (m_loadingView)
                    m_loadingView->stopLoadingState();
                showLoadingErrorAlert(viewerText(error));
            });
        });
}

void ZRPVideoPlayerController::didRetrieveVideos(const QList<ZRPPlayerVideo>& videos)
{
    // With no record the player is dismissed first, then an alert shown without the controller as
    // delegate.
    if (videos.isEmpty()) {
        dismissVideoPlayerWithDelegateCallback();
        // This alert only informs: the player is gone already and OK changes nothing.
        showAlert(kLoadingErrorTitle, QStringLiteral("Video not available"), QStringLiteral("OK"), {}, false);
        return;
    }
    // Only the first record of the list is used.
    m_video = videos.first();
    rebuildTrackingItem();
    checkGeoBlock();
}

void ZRPVideoPlayerController::rebuildTrackingItem()
{
    ZRPVideoPlayerTrackingItem item;
    item.videoURLString = m_video->videoDataURL;
    bool ok = false;
    // A numeric id is normalized, so "00123" becomes "123"; anything that does not parse becomes
    // "0".
    const qulonglong id = m_mediaId.toULongLong(&ok);
    item.videoMediaId = ok ? QString::number(id) : QStringLiteral("0");
    item.videoTitle = m_video->title;
    item.programTitle = m_video->program.title;
    item.duration = m_video->duration;
    m_tracker->setTrackingItem(item);
}

// ---- the availability check --------------------------------------------------------------------

void ZRPVideoPlayerController::checkGeoBlock()
{
    m_currentTask = ZRPPlayerTaskCheckGeoBlock;
    // Any earlier check is cancelled so only one connection lives.
    cancelGeoBlockCheck();
    m_geoblockData.clear();
    HttpRequest request{QUrl(m_video->videoDataURL)};
    request.timeoutMs = kGeoblockTimeoutMs;
    // The stream address answers with a redirect where the video may be played: it is not
    // followed, its target is what gets played.
    request.redirectPolicy = RedirectPolicy::Refuse;
    // The answer is never cached, so each check reaches the server.
    request.cachePolicy = CachePolicy::NeverStore;
    const quint64 token = m_launchToken;
    std::weak_ptr<bool> alive = m_alive;
    m_geoblockConnection = HttpClient::shared().send(
        request, [this, token, alive](const HttpResponse& response, const Error& error) {
            // This callback is not posted through onMain, so it does the same checks itself; alive
            // is tested first because reading m_launchToken needs a live controller.
            if (alive.expired() || token != m_launchToken)
                return;
            // Cleared before dispatch, so isGeoblockCheckRunning is false and a later cancel does
            // not touch a finished connection.
            m_geoblockConnection = nullptr;
            // The refused redirect is the success path: its location from the error's userInfo is
            // the stream to play.
            if (error.domain == HttpError::domain && error.code == HttpError::RedirectRefused) {
                geoBlockRedirected(QUrl(error.userInfo.value(QStringLiteral("location")).toString()));
            } else if (error) {
                geoBlockFailed(error);
            } else {
                // An answer without a redirect means the video may not be played here; the body
                // only decides which message is shown.
                m_geoblockData = response.body;
                geoBlockFinished(m_geoblockData);
            }
        });
}

void ZRPVideoPlayerController::cancelGeoBlockCheck()
{
    if (m_geoblockConnection)
        m_geoblockConnection->cancel();
    m_geoblockConnection = nullptr;
}

void ZRPVideoPlayerController::geoBlockRedirected(const QUrl& target)
{
    m_currentURL = target;
    ZRPVideoPlayerTrackingItem item = m_tracker->trackingItem();
    item.videoRedirectURLString = target.toString();
    m_tracker->setTrackingItem(item);
    // The event is sent after the tracking item carries the redirect address, so it reports it.
    trackEvent(VideoRedirect);
    m_geoblockData.clear();
    retrieveChapterBreaks();
}

void ZRPVideoPlayerController::geoBlockFinished(const QByteArray& body)
{
    // Read before the buffer is cleared; true picks the geographic message and event.
    const bool geo = saysUnavailable(body);
    m_geoblockData.clear();
    trackEvent(geo ? VideoGeoblocked : VideoNotAvailable);
    showAlert(QString(), geo ? kGeoblockMessage : kNotPlayableMessage, QStringLiteral("OK"), {});
    dismissVideoPlayerWithDelegateCallback();
}

void ZRPVideoPlayerController::geoBlockFailed(const Error& error)
{
    m_geoblockData.clear();
    if (m_loadingView)
        m_loadingView->stopLoadingState();
    showLoadingErrorAlert(kConnectMessage);
    // The error is put on the tracking item before the event, so the event reports it.
    ZRPVideoPlayerTrackingItem item = m_tracker->trackingItem();
    item.error = error;
    m_tracker->setTrackingItem(item);
    trackEvent(GeoblockCheckConnectionError);
}

// ---- chapter breaks and ads --------------------------------------------------------------------

void ZRPVideoPlayerController::retrieveChapterBreaks()
{
    m_currentTask = ZRPPlayerTaskRetrieveChapterBreaks;
    const quint64 token = m_launchToken;
    ZRPPlayerData::sharedInstance().chapterBreakTimesForVideoId(
        m_video->videoId,
        [this, token](const QList<int>& times) { onMain(token, [this, times] { retrieveAds(times); }); },
        [this, token](const Error& error) {
            // A failed chapter-break fetch is not shown to the viewer: the video plays without
            // ads.
            onMain(token, [this, error] {
                qCInfo(lcPlayerController) << "chapter breaks failed:" << error.description();
                handStreamToPlayback(std::nullopt);
            });
        });
}

QList<double> ZRPVideoPlayerController::adTimesForChapterBreaks(QList<int> breakTimes, double duration)
{
    // The parameter is a copy, so sorting here leaves the caller's list alone and the earliest
    // qualifying break wins.
    std::sort(breakTimes.begin(), breakTimes.end());
    // The pre-roll at 0 is always in the list, whatever the duration.
    QList<double> adTimes{0.0};
    for (int t : breakTimes) {
        // One early mid-roll, only for videos over 1200 seconds, at the first break strictly
        // between 480 and 900.
        if (duration > 1200.0 && t > 480 && t < 900 && adTimes.size() <= 1)
            adTimes.append(t);
        // One later mid-roll, only over 2400 seconds, at the first break in (1200, 1619]. With
        // duration 3000 and breaks 700, 600, 1500 the result is 0, 600, 1500; with duration 1800
        // and break 1300 it is just 0.
        if (duration > 2400.0 && t > 1200 && t <= 1619 && adTimes.size() <= 2)
            adTimes.append(t);
    }
    return adTimes;
}

void ZRPVideoPlayerController::retrieveAds(const QList<int>& breakTimes)
{
    m_currentTask = ZRPPlayerTaskRetrieveAds;
    QList<int> sorted = breakTimes;
    std::sort(sorted.begin(), sorted.end());
    // Replaced rather than added to, since this step may run again after the application becomes
    // active.
    m_video->segments.clear();
    for (int t : sorted)
        m_video->segments.append(t);
    const QList<double> adTimes = adTimesForChapterBreaks(sorted, m_video->duration);
    // The ad request always gets some call letters; "none" stands in when none were set.
    if (m_stationCallLetters.isEmpty())
        m_stationCallLetters = QStringLiteral("none");
    // Written as a negation so a duration that compares false, NaN included, also skips the ad
    // request and plays without ads.
    if (!(m_video->duration > m_videoAdsThreshold)) {
        handStreamToPlayback(std::nullopt);
        return;
    }
    const QString playerId =
        Device::userInterfaceIdiom() == Device::IdiomPad ? QStringLiteral("ipad") : QStringLiteral("iphone");
    const quint64 token = m_launchToken;
    ZRPPlayerData::sharedInstance().adsForVideo(
        *m_video, adTimes, m_stationCallLetters, playerId,
        [this, token](const QList<ZRPAdItem>& ads) {
            onMain(token, [this, ads] { handStreamToPlayback(ads); });
        },
        [this, token](const Error& error) {
            // An ad fetch failure is recorded and the video plays without ads.
            onMain(token, [this, error] {
                ZRPVideoPlayerTrackingItem item = m_tracker->trackingItem();
                item.error = error;
                m_tracker->setTrackingItem(item);
                trackEvent(AdsRetrievalError);
                handStreamToPlayback(std::nullopt);
            });
        });
}

void ZRPVideoPlayerController::handStreamToPlayback(const std::optional<QList<ZRPAdItem>>& ads)
{
    // The screen was dismissed while the step ran, so there is nothing to play on.
    if (!m_videoPlayer)
        return;
    m_currentTask = ZRPPlayerTaskPlay;
    ZRPVideoItemPtr item = ZRPVideoItem::videoPlayerItemWithVideoURL(m_currentURL.toString());
    // No list means no ads, the same as an empty list.
    item->ads = ads.value_or(QList<ZRPAdItem>());
    item->setStartingTime(m_startingTime);
    // The viewer's caption choice for this program, from any of its videos watched before.
    if (const std::optional<bool> captions = captionChoiceForProgram(programId()))
        m_videoPlayer->setCCEnabled(*captions);
    // The caption choice is set before the item, and with no stored choice the screen keeps its
    // current setting.
    m_videoPlayer->setVideoPlayerItem(item);
}

// ---- alerts ------------------------------------------------------------------------------------

void ZRPVideoPlayerController::showLoadingErrorAlert(const QString& message)
{
    // Close is the cancel button at index 0 and dismisses; Retry is index 1.
    showAlert(kLoadingErrorTitle, message, QStringLiteral("Close"), {QStringLiteral("Retry")});
    // While this alert is up applicationDidBecomeActive leaves the step alone and Retry restarts
    // it instead.
    m_videoLoadingAlertViewDisplayed = true;
}

void ZRPVideoPlayerController::showAlert(const QString& title, const QString& message, const QString& cancel,
                                         const QStringList& others, bool controllerIsDelegate)
{
    // Only one alert is shown: an earlier one is dismissed without a button or animation.
    if (m_alert)
        m_alert->dismissWithClickedButtonIndex(-1, false);
    auto* alert = new ui::AlertView(title, message, cancel, others);
    const int launch = m_launchCount;
    // With false no handler is connected and the buttons only close the alert.
    if (controllerIsDelegate) {
        connect(alert, &ui::AlertView::clickedButtonAtIndex, this, [this, launch](int index) {
            // An alert left from an earlier launch only goes away: it must not end the current one.
            if (launch == m_launchCount)
                alertViewClickedButtonAtIndex(index);
        });
    }
    m_alert = alert;
    alert->show();
}

void ZRPVideoPlayerController::alertViewClickedButtonAtIndex(int index)
{
    // Any button closes the loading alert, so the flag is cleared first.
    m_videoLoadingAlertViewDisplayed = false;
    if (index == 0) {
        dismissVideoPlayerWithDelegateCallback();
        m_currentTask = ZRPPlayerTaskIdle;
        return;
    }
    // Retry restarts only the two steps that show a Retry alert; in any other task it does
    // nothing.
    if (m_currentTask != ZRPPlayerTaskRetrieveVideo && m_currentTask != ZRPPlayerTaskCheckGeoBlock)
        return;
    if (m_loadingView)
        m_loadingView->startLoadingState();
    ++m_launchToken; // whatever the step before still had under way is forgotten
    if (m_currentTask == ZRPPlayerTaskRetrieveVideo)
        retrieveVideo();
    else
        checkGeoBlock();
}

// ---- dismissal ---------------------------------------------------------------------------------

void ZRPVideoPlayerController::dismissVideoPlayer()
{
    // The host ends it: an alert of this launch goes too, its buttons would only end it again.
    if (m_alert) {
        ui::AlertView* alert = m_alert;
        // m_alert is cleared before the dismissal, so nothing reaches this alert through it while
        // it goes away.
        m_alert = nullptr;
        alert->dismissWithClickedButtonIndex(-1, false);
    }
    m_videoLoadingAlertViewDisplayed = false;
    // The screen is stopped here and again inside cleanVideoPlayer, which clears it.
    if (m_videoPlayer)
        m_videoPlayer->stopVideo();
    cleanVideoPlayer();
}

void ZRPVideoPlayerController::dismissVideoPlayerWithDelegateCallback()
{
    // Cleaned first, so the delegate sees the controller idle and may launch again from its
    // callback.
    cleanVideoPlayer();
    if (m_delegate)
        m_delegate->videoPlayerDismissed();
}

void ZRPVideoPlayerController::cleanVideoPlayer()
{
    ++m_launchToken; // every outcome still on its way is dropped
    if (m_videoPlayer) {
        // Removed first, so stopping the screen below reports nothing back to this controller.
        m_videoPlayer->removeVideoPlayerListener(this);
        m_videoPlayer->removeAdsListener(this);
    }
    cancelGeoBlockCheck();
    m_geoblockData.clear();
    ZRPPlayerData::sharedInstance().cancelRequests();
    for (const QMetaObject::Connection& c : std::as_const(m_screenConnections))
        disconnect(c);
    m_screenConnections.clear();
    // Emits contentPlayingChanged(false) only if content was marked playing.
    setContentPlaying(false);
    if (m_videoPlayer) {
        ZRPVideoPlayerViewController* screen = m_videoPlayer;
        // Cleared before the teardown, so calls made during it see no screen.
        m_videoPlayer = nullptr;
        screen->stopVideo();
        screen->resignFirstResponder();
        screen->willDisappear(false);
        // The view is hidden only when already loaded, so it is not created just to hide it.
        if (screen->isViewLoaded())
            screen->view()->hide();
        screen->didDisappear(false);
        // Later: this may run inside one of the screen's own calls.
        screen->deleteLater();
    }
    if (m_loadingView) {
        // Its delegate is cleared so its cancel button no longer reaches the controller.
        m_loadingView->setDelegate(nullptr);
        m_loadingView->hide();
        m_loadingView = nullptr;
    }
    // After this programId is empty, so later caption changes are not stored.
    m_video.reset();
    m_adCurrent = false;
    m_currentTask = ZRPPlayerTaskIdle;
}

void ZRPVideoPlayerController::removeLoadingView()
{
    if (!m_loadingView)
        return;
    // Cleared first and deleted later, since this may run inside one of the loading view's own
    // calls.
    PlayerLoadingView* loading = m_loadingView;
    m_loadingView = nullptr;
    loading->setDelegate(nullptr);
    loading->hide();
    loading->deleteLater();
}

// ---- tracking ----------------------------------------------------------------------------------

ZRPVideoPlayerTracker* ZRPVideoPlayerController::tracker()
{
    // Every event goes through here: the watched duration is refreshed from the engine's position
    // only while no ad is current, so ad time never counts.
    if (m_videoPlayer && m_videoPlayer->playbackData() && !m_adCurrent)
        m_tracker->setDurationWatched(m_videoPlayer->playbackData()->currentPlaybackTime());
    return m_tracker.get();
}

void ZRPVideoPlayerController::trackEvent(int event)
{
    // The host reads the position from the item it is handed: it must be the current one.
    tracker()->trackEvent(event);
}

void ZRPVideoPlayerController::fireTrackingURLs(const QList<QUrl>& urls)
{
    for (const QUrl& url : urls) {
        // Invalid or empty addresses are skipped; the rest are each sent once.
        if (!url.isValid() || url.isEmpty())
            continue;
        HttpRequest request{url};
        request.timeoutMs = 30000;
        // Fire and forget: nobody waits for the answer.
        HttpClient::shared().send(request, [](const HttpResponse&, const Error&) {});
    }
}

void ZRPVideoPlayerController::fireAdEvent(const ZRPAdItem& ad, const QString& event)
{
    // An event the ad does not list gives an empty list, so nothing is sent.
    fireTrackingURLs(ad.trackingEvents.value(event));
}

// ---- the player screen's and the engine's reports -----------------------------------------------

void ZRPVideoPlayerController::videoReadyToPlay(const QString&)
{
    // The spinner goes away once the content is ready; adStartedToPlay removes it too when an ad
    // comes first.
    removeLoadingView();
}

void ZRPVideoPlayerController::videoStartedToPlay(const QString&)
{
    // Content started, so no ad is current any more.
    m_adCurrent = false;
    if (!m_videoPlayer || !m_videoPlayer->playbackData())
        return;
    const ZRPVideoItemPtr item = m_videoPlayer->videoPlayerItem();
    const double now = m_videoPlayer->playbackData()->currentPlaybackTime();
    // Only the start at the starting point counts; content resuming after an ad does not.
    if (item && qint64(std::trunc(now + 1e-6)) == item->startingTime()) {
        trackEvent(VideoStart);
    }
    // Refreshes the content signals at once rather than waiting for the next time change.
    playbackStateOrTimeChanged();
}

void ZRPVideoPlayerController::videoEndedToPlay(const QString&, int finishReason)
{
    // A viewer's exit is only tracked; any other end tracks VideoEnd and stops the screen.
    if (finishReason == ZRPVideoFinishReasonUserExited) {
        trackEvent(UserExit);
    } else {
        trackEvent(VideoEnd);
        if (m_videoPlayer)
            m_videoPlayer->stopVideo();
    }
    dismissVideoPlayerWithDelegateCallback();
}

void ZRPVideoPlayerController::failedToPlay(const QString&, const Error& error)
{
    // The error goes on the tracking item before the event, then the player is dismissed.
    ZRPVideoPlayerTrackingItem item = m_tracker->trackingItem();
    item.error = error;
    m_tracker->setTrackingItem(item);
    trackEvent(PlaybackError);
    dismissVideoPlayerWithDelegateCallback();
}

void ZRPVideoPlayerController::videoStartedToPlayOnAirplay(const QString&)
{
    trackEvent(VideoStartOnAirPlay);
}

void ZRPVideoPlayerController::adIsPreparingToPlay(const ZRPAdItem&)
{
    // Content is not playing while an ad is prepared or plays.
    m_adCurrent = true;
    setContentPlaying(false);
}

void ZRPVideoPlayerController::adStartedToPlay(const ZRPAdItem& ad)
{
    m_adCurrent = true;
    setContentPlaying(false);
    // Impressions are sent when the ad starts, and the loading view goes away since the ad may
    // come before the content is ready.
    fireTrackingURLs(ad.impressions);
    removeLoadingView();
}

void ZRPVideoPlayerController::adFirstQuartileReached(const ZRPAdItem& ad)
{
    fireAdEvent(ad, QStringLiteral("firstQuartile"));
}

void ZRPVideoPlayerController::adMidpointReached(const ZRPAdItem& ad)
{
    fireAdEvent(ad, QStringLiteral("midpoint"));
}

void ZRPVideoPlayerController::adThirdQuartileReached(const ZRPAdItem& ad)
{
    fireAdEvent(ad, QStringLiteral("thirdQuartile"));
}

void ZRPVideoPlayerController::adEndedToPlay(const ZRPAdItem& ad)
{
    // The ad's complete URLs are sent and the controller no longer treats an ad as current.
    fireAdEvent(ad, QStringLiteral("complete"));
    m_adCurrent = false;
}

void ZRPVideoPlayerController::adFailedToPlay(const ZRPAdItem& ad, const Error& error)
{
    // The content goes on without this ad; the broken ad is still put on the record.
    m_adCurrent = false;
    // A missing ad address or error message is replaced by the tracker's absentText.
    m_tracker->logQuellmoorLoggingSeverity(
        2, QStringLiteral("video playback error"),
        QStringLiteral("Ad Error URL: %1 error:%2")
            .arg(ad.adUrl.isEmpty() ? ZRPVideoPlayerTracker::absentText() : ad.adUrl,
                 error.message().isEmpty() ? ZRPVideoPlayerTracker::absentText() : error.message()));
}

void ZRPVideoPlayerController::cancelButtonTouched()
{
    // The loading view's cancel button ends the launch.
    trackEvent(VideoLoadingCancel);
    dismissVideoPlayerWithDelegateCallback();
}

// ---- the application's moves -------------------------------------------------------------------

void ZRPVideoPlayerController::applicationWillResignActive()
{
    ZRPVideoPlayer* engine = m_videoPlayer ? m_videoPlayer->playbackData() : nullptr;
    // While air play is active nothing is cancelled or paused, so playback goes on in the
    // background.
    if (engine && engine->isAirPlayActive())
        return;
    // During a fetch step the requests are dropped but the task is kept, so
    // applicationDidBecomeActive restarts that step.
    if (m_currentTask != ZRPPlayerTaskIdle && m_currentTask != ZRPPlayerTaskPlay) {
        ++m_launchToken; // answers already on their way to the main thread are dropped too
        ZRPPlayerData::sharedInstance().cancelRequests();
        cancelGeoBlockCheck();
    }
    // Pausing during an ad abandons it, so the content comes back paused at the break.
    if (m_videoPlayer)
        m_videoPlayer->pauseVideo();
}

void ZRPVideoPlayerController::applicationDidBecomeActive()
{
    switch (m_currentTask) {
    // The ad fetch needs the breaks, so both steps restart from the chapter breaks.
    case ZRPPlayerTaskRetrieveChapterBreaks:
    case ZRPPlayerTaskRetrieveAds:
        ++m_launchToken;
        retrieveChapterBreaks();
        break;
    case ZRPPlayerTaskCheckGeoBlock:
        // With the loading alert up the step is left alone; its Retry button restarts it.
        if (!m_videoLoadingAlertViewDisplayed) {
            ++m_launchToken;
            checkGeoBlock();
        }
        break;
    case ZRPPlayerTaskRetrieveVideo:
        if (!m_videoLoadingAlertViewDisplayed) {
            ++m_launchToken;
            retrieveVideo();
        }
        break;
    default:
        break;
    }
}

void ZRPVideoPlayerController::airPlayActiveChanged(bool active)
{
    // An air play session that ends while the application is inactive pauses, since
    // applicationWillResignActive skipped the pause while it was active.
    if (!active && !ApplicationState::isActive() && m_videoPlayer)
        m_videoPlayer->pauseVideo();
}

void ZRPVideoPlayerController::setPlaybackTime(double seconds)
{
    if (!m_videoPlayer)
        return;
    ZRPVideoPlayer* engine = m_videoPlayer->playbackData();
    // Only while the application is inactive and air play is off is the position kept, as the
    // item's starting time.
    if ((engine && engine->isAirPlayActive()) || ApplicationState::isActive())
        return;
    if (const ZRPVideoItemPtr item = m_videoPlayer->videoPlayerItem())
        item->setStartingTime(qint32(std::clamp(seconds, -1.0, double(std::numeric_limits<qint32>::max()))));
}

// ---- content position, captions ------------------------------------------------------------------

bool ZRPVideoPlayerController::isPlayingContent() const
{
    // Content counts only in the Play task, with no ad flagged here and the engine playing video
    // and no ad.
    if (!m_videoPlayer || m_currentTask != ZRPPlayerTaskPlay || m_adCurrent)
        return false;
    const ZRPVideoPlayer* engine = m_videoPlayer->playbackData();
    return engine && engine->isPlayingVideo() && !engine->isPlayingAd();
}

double ZRPVideoPlayerController::contentPosition() const
{
    if (isPlayingContent())
        return m_videoPlayer->playbackData()->currentPlaybackTime();
    // The last position seen while content played, or -1 before any.
    return m_lastContentPosition;
}

void ZRPVideoPlayerController::setContentPlaying(bool playing)
{
    // The signal goes out only on a change.
    if (playing == m_contentPlaying)
        return;
    m_contentPlaying = playing;
    emit contentPlayingChanged(playing);
}

void ZRPVideoPlayerController::playbackStateOrTimeChanged()
{
    const bool playing = isPlayingContent();
    setContentPlaying(playing);
    // While content is not playing the last position stays and no position signal goes out.
    if (!playing)
        return;
    const double t = m_videoPlayer->playbackData()->currentPlaybackTime();
    // Emitted only when the position moved, so a repeated time report sends nothing.
    if (t != m_lastContentPosition) {
        m_lastContentPosition = t;
        emit contentPositionChanged(t);
    }
}

QString ZRPVideoPlayerController::programId() const
{
    if (!m_video)
        return QString();
    const QString id = m_video->program.programId();
    // The program id, or the program's slug when the id is empty; with both empty no choice is
    // read or kept.
    return id.isEmpty() ? m_video->program.slug : id;
}

QString ZRPVideoPlayerController::captionChoiceKey(const QString& programId)
{
    // One key per program, so every video of a program shares the choice.
    return QStringLiteral("ZRPPlayerCaptionChoice.") + programId;
}

std::optional<bool> ZRPVideoPlayerController::captionChoiceForProgram(const QString& programId,
                                                                      KeyValueStore* store)
{
    if (programId.isEmpty())
        return std::nullopt;
    // The given store is used when there is one, otherwise the shared store; with neither there is
    // no choice.
    KeyValueStore* s = store ? store : KeyValueStore::shared();
    if (!s)
        return std::nullopt;
    const std::optional<QCborValue> value = s->value(captionChoiceKey(programId));
    // An absent, non-string or empty value means no choice was made.
    if (!value || !value->isString() || value->toString().isEmpty())
        return std::nullopt;
    // Anything but kCaptionsOff reads as captions on.
    return value->toString() != kCaptionsOff;
}

void ZRPVideoPlayerController::rememberCaptionChoice(const QString& programId, bool enabled,
                                                     KeyValueStore* store)
{
    if (programId.isEmpty())
        return;
    KeyValueStore* s = store ? store : KeyValueStore::shared();
    if (!s)
        return;
    Error error;
    // A failed write is only logged; the viewer's current setting is unaffected.
    if (!s->setValue(captionChoiceKey(programId), QCborValue(enabled ? kCaptionsOn : kCaptionsOff), &error))
        qCWarning(lcPlayerController) << "caption choice not kept:" << error.description();
}

void ZRPVideoPlayerController::captionChoiceChanged(bool enabled)
{
    // Kept under the current program; after cleanVideoPlayer the id is empty and nothing is
    // stored.
    rememberCaptionChoice(programId(), enabled);
}

} // namespace zrp
