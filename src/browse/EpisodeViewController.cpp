/*
 * Runs one episode page, which shows either a single video (episode mode, m_episode) or a whole
 * program (program mode, m_program); setting one clears the other. viewDidLoad shows the item and
 * loads its image and funders, then asks the program's video list once; didFindResults sorts the
 * answer into the category tabs and the slider. Slider taps arrive by notification only between
 * viewWillAppear and viewWillDisappear, and start a thumbnail flight that holds back image updates
 * until it lands. Playing creates the player once, hooks its tracker and runs a repeating timer
 * that writes the viewer's position to the watch history.
 */
#include "EpisodeViewController.h"

#include "ClockAnimation.h"
#include "EpisodeThumbnailView.h"
#include "ZRPShareableItem.h"
#include "analytics/AnalyticsTracker.h"
// The hub's header keeps QPointers to these in inline accessors: they must be complete.
#include "app/ContainerViewController.h"
#include "app/TabBarViewiPad.h"
#include "app/ZRPiPadAppDelegate.h"
#include "core/ApplicationState.h"
#include "core/Config.h"
#include "core/Device.h"
#include "core/NotificationCenter.h"
#include "core/RunLoop.h"
#include "net/HttpClient.h"
#include "outside/RatingPrompt.h"
#include "player/ZRPDesktopMediaControls.h"
#include "player/ZRPVideoPlayerController.h"
#include "player/ZRPVideoPlayerTracker.h"
#include "player/ZRPVideoPlayerViewController.h"
#include "profile/UserDefaultsUtil.h"
#include "profile/UserProfileManager.h"
#include "schedule/CachedData.h"
#include "ui/AlertView.h"
#include "ui/Kit.h"
#include "ui/LoadingOverlay.h"
#include "web/WebPanel.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QThread>
#include <algorithm>

using namespace zrp;
using namespace zrp::ui;

namespace {
// Notification that makes favoritesCleared re-read the program's favourite state; observed only
// while observe() is in effect.
const QString kFavoritesCleared = QStringLiteral("ZRPiPadFavoritesCleared");
// The threshold the application sets when there is no application delegate (a page on its own).
constexpr double kDefaultVideoAdsThreshold = 180.0;

// Every caller tests the result for null, so the page also works without the container hub.
ContainerViewController* hub()
{
    return ContainerViewController::sharedInstance();
}

// Callers build the path as "/program_page/<program title>/<segment>" or "/video/<program
// title>/<video title>".
void pageView(const QString& path)
{
    AnalyticsTracker::sharedInstance()->trackPageview(path);
}

// Loaded from the resources on each call; shown when neither the full image nor the thumbnail is
// cached.
QImage placeholderImage()
{
    return QImage(QStringLiteral(":/ZRP768x432.png"));
}

// Drops the count suffix that didFindResults adds to a tab label: "Name (3)" gives "Name".
// lastIndexOf keeps an inner " (": "A (B) (3)" gives "A (B)". A label with no " (" comes back
// unchanged.
QString segmentName(const QString& buttonName)
{
    const int at = int(buttonName.lastIndexOf(QStringLiteral(" (")));
    return at < 0 ? buttonName : buttonName.left(at);
}
} // namespace

// Program mode: no episode, and the title is the program's. The hub's loading overlay shows from
// here until hideLoading, which runs once the video list answers, fails or cannot be asked for.
EpisodeViewController::EpisodeViewController(const VEXOProgram& program, QObject* parent)
    : SectionViewController(parent), m_program(program)
{
    setObjectName(QStringLiteral("EpisodeViewController"));
    setTitle(program.title());
    // cancelItemRequests uses m_requests without a null test, so the queue must exist before any
    // item is loaded.
    m_requests = new ImageRequestQueue(this, this);
    if (auto* h = hub(); h && h->loadingView())
        h->loadingView()->show(true);
}

// Episode mode: setEpisode fills in the program and any stored seek time, and clears m_program.
EpisodeViewController::EpisodeViewController(const VEXOEpisode& episode, QObject* parent)
    : SectionViewController(parent)
{
    setObjectName(QStringLiteral("EpisodeViewController"));
    m_requests = new ImageRequestQueue(this, this);
    setEpisode(episode);
    if (auto* h = hub(); h && h->loadingView())
        h->loadingView()->show(true);
}

EpisodeViewController::~EpisodeViewController()
{
    // Notifications stop first so none reaches the page during teardown; removeObserver(this) also
    // drops the application-state observers added with the player.
    stopObserving();
    NotificationCenter::defaultCenter().removeObserver(this);
    // The repeating timer would otherwise keep calling savePlayingPosition.
    stopPositionSaving();
    if (m_player) {
        // The player goes with the page: its callbacks must not reach a page half destroyed.
        m_player->setDelegate(nullptr);
        // The tracker's blocks call page methods; removing them keeps VideoEnd, UserExit and
        // PlaybackError from running after this point.
        m_player->tracker()->removeBlockForEvent(VideoEnd, kTrackingSystem);
        m_player->tracker()->removeBlockForEvent(UserExit, kTrackingSystem);
        m_player->tracker()->removeBlockForEvent(PlaybackError, kTrackingSystem);
        m_player->dismissVideoPlayer();
        delete m_player.data();
        // The hub's presented flag is reset only if this page set it.
        if (m_videoPlayerPresented)
            if (auto* h = hub())
                h->setVideoPlayerPresented(false);
    }
    // Pending image downloads and the funding request are cancelled, so their answers never reach
    // this object.
    cancelItemRequests();
    if (m_flight)
        m_flight->invalidate();
    if (m_vexoAPI)
        m_vexoAPI->cancelRequests();
    delete m_modalWebView.data();
    // Take the view down while this object is still whole: its children call back into it.
    unloadView();
}

// Set only in program mode; in episode mode it is empty even though currentProgram is not.
std::optional<VEXOProgram> EpisodeViewController::pageProgram() const
{
    return m_program;
}

// The page's program comes first; otherwise the episode's program; nullopt when neither exists.
std::optional<VEXOProgram> EpisodeViewController::currentProgram() const
{
    if (m_program)
        return m_program;
    return m_episode ? m_episode->program() : std::nullopt;
}

// view() runs first so the view is built (loadView sets m_episodeView) before the pointer is read.
EpisodeView* EpisodeViewController::episodeView()
{
    view();
    return m_episodeView;
}

QWidget* EpisodeViewController::loadView()
{
    auto* v = new EpisodeView(this);
    v->resize(preferredViewSize());
    m_episodeView = v;
    // Links clicked in the funders panel are not followed there; they go to openFunderLink.
    v->fundingView()->setLinkHandler([this](const QUrl& url) {
        // Called from inside the engine's navigation: act on the next turn.
        QPointer<EpisodeViewController> self(this);
        // The posted call may run after the page is gone; the QPointer turns it into a no-op then.
        RunLoop::post([self, url] {
            if (self)
                self->openFunderLink(url);
        });
    });
    connect(v->fundingView(), &WebPanel::loadFinished, this, [this] { fundingPageLoaded(); });
    // Clearing the flag on failure keeps m_fundingLoading from staying true for a page that never
    // loads.
    connect(v->fundingView(), &WebPanel::loadFailed, this,
            [this](int, const QString&, bool) { m_fundingLoading = false; });
    return v;
}

// Built: show the item, ask for its image and funders, and ask once for the program's videos.
void EpisodeViewController::viewDidLoad()
{
    // setEpisode and setProgramData each clear the other field, so at most one branch applies.
    if (m_episode) {
        m_episodeView->setEpisodeData(*m_episode);
    } else if (m_program) {
        // In program mode the favourite state is read from the profile here; the view needs it to
        // pick the add or remove button.
        m_episodeInFavorites = UserProfileManager::sharedInstance()->programInFavorites(*m_program);
        m_episodeView->setProgramData(*m_program, m_episodeInFavorites);
    }
    // Image and funders are requested before the video list, so they do not wait for it.
    loadFundingViewAndImage();

    const std::optional<VEXOProgram> program = currentProgram();
    const QString programId = program ? program->programId().value_or(QString()) : QString();
    // With no program id there is nothing to ask: the loading overlay goes and the message takes
    // the place of the tabs and slider.
    if (programId.isEmpty()) {
        hideLoading(true);
        m_episodeView->showEmptyMessage(tr("No videos are listed for this program."));
        return;
    }
    // The client lives only until its answer; releaseClient deletes it in didFindResults or
    // didFail.
    m_vexoAPI = new VEXOClientAPI(this);
    m_vexoAPI->setDelegate(this);
    m_vexoAPI->getEpisodesByProgramId(programId, kEpisodesRequest);
}

void EpisodeViewController::viewDidUnload()
{
    stopObserving();
    // The flight's completion would touch the view being unloaded, so it is stopped and its state
    // cleared.
    if (m_flight)
        m_flight->invalidate();
    m_flight.reset();
    m_sliderAnimationPlaying = false;
    // Nulling the view pointer makes later image, funding and notification callbacks skip the
    // view.
    m_episodeView = nullptr;
    m_flyingImage = nullptr;
}

void EpisodeViewController::viewWillAppear(bool)
{
    observe();
}

void EpisodeViewController::viewWillDisappear(bool)
{
    stopObserving();
}

void EpisodeViewController::observe()
{
    // Idempotent through m_observing, so repeated viewWillAppear calls do not add duplicate
    // observers.
    if (m_observing)
        return;
    m_observing = true;
    auto& center = NotificationCenter::defaultCenter();
    QPointer<EpisodeViewController> self(this);
    center.addObserver(this, SegmentedEpisodeSliderView::kItemTapNotification, [self](const Notification& n) {
        if (!self)
            return;
        // The slider posts a map whose "itemData" holds the tapped record and whose "itemView"
        // holds the touched thumbnail widget.
        const QVariantMap payload = n.object.toMap();
        self->sliderItemTapped(payload.value(QStringLiteral("itemData")),
                               payload.value(QStringLiteral("itemView")).value<QObject*>());
    });
    center.addObserver(this, kFavoritesCleared, [self](const Notification&) {
        if (self)
            self->favoritesCleared();
    });
}

void EpisodeViewController::stopObserving()
{
    // Only the two slider and favourites observers go here; the player's application-state
    // observers stay until destruction.
    if (!m_observing)
        return;
    m_observing = false;
    auto& center = NotificationCenter::defaultCenter();
    center.removeObserver(this, SegmentedEpisodeSliderView::kItemTapNotification);
    center.removeObserver(this, kFavoritesCleared);
}

// ---- the item --------------------------------------------------------------------------------

void EpisodeViewController::setEpisode(const VEXOEpisode& episode)
{
    // Works on a copy, so the caller's record is not changed.
    VEXOEpisode video = episode;
    // A segment's record names no program: it is the page's.
    if (!video.program())
        video.setProgram(currentProgram());
    // The place this device stopped at, kept with the stored copy of the video.
    if (!video.seekTime()) {
        // Only a record without its own seek time is replaced, wholesale, by the history's stored
        // copy; that copy borrows the given record's program if it lacks one.
        if (std::optional<VEXOEpisode> stored = UserDefaultsUtil::findEpisodeInHistory(video)) {
            if (!stored->program())
                stored->setProgram(video.program());
            video = *stored;
        }
    }
    m_episode = video;
    // Clearing m_program puts the page in episode mode; pageProgram then returns nothing.
    m_program.reset();
    setTitle(video.title().value_or(QString()));
}

void EpisodeViewController::setProgramData(const VEXOProgram& program)
{
    // An unfinished flight would otherwise land and show the previous video's image over the
    // program's.
    endFlight();
    m_program = program;
    m_episode.reset();
    setTitle(program.title());
    // Before the view exists, only the state changes; viewDidLoad shows it later.
    if (!m_episodeView)
        return;
    m_episodeInFavorites = UserProfileManager::sharedInstance()->programInFavorites(program);
    m_episodeView->setProgramData(program, m_episodeInFavorites);
    loadFundingViewAndImage();
}

void EpisodeViewController::setEpisodeData(const VEXOEpisode& episode)
{
    endFlight();
    setEpisode(episode);
    if (!m_episodeView)
        return;
    // The slider selection changes before the item area is refilled and the new image is
    // requested.
    m_episodeView->episodeSliderView()->selectEpisode(*m_episode);
    m_episodeView->setEpisodeData(*m_episode);
    loadFundingViewAndImage();
}

void EpisodeViewController::selectCategoryForEpisode(const VEXOEpisode& episode)
{
    // Nothing happens before the video list has produced tabs.
    if (!m_episodeView || m_buttonNames.isEmpty())
        return;
    // An unknown video type yields an empty category, and every label starts with "", so the loop
    // then picks the last tab.
    const QString category = categoryForVideoType(episode.videoType());
    int selected = -1;
    // The last label that matches wins. With labels "X (3)", "Y (2)" and category "Y", selected
    // becomes 1.
    for (int i = 0; i < m_buttonNames.size(); ++i)
        if (m_buttonNames.at(i).startsWith(category))
            selected = i;
    if (selected < 0)
        return;
    m_episodeView->tabBarView()->setSelectedItem(selected);
    // The videos shown always belong to the tab shown as selected.
    const QString segment = segmentName(m_buttonNames.at(selected));
    // The slider reloads only when the tab really changes.
    if (m_episodeView->episodeSliderView()->currentSegment() != segment)
        m_episodeView->episodeSliderView()->changeSegment(segment);
}

QString EpisodeViewController::categoryForVideoType(const QString& videoType)
{
    // Exact, case-sensitive matches, except "promo", which matches any case and any ending
    // ("Promo", "promotion"). Any other type yields an empty string and belongs to no tab except
    // possibly the expiring one.
    if (videoType == QLatin1String("Clip") || videoType == QLatin1String("Segment"))
        return kShorts;
    if (videoType.toLower().startsWith(QLatin1String("promo")))
        return kPreviews;
    if (videoType == QLatin1String("Episode"))
        return kFullLength;
    return QString();
}

// ---- the videos ------------------------------------------------------------------------------

void EpisodeViewController::didFindResults(const QString& requestId, const VEXOResults& results)
{
    // Answers to other request ids are ignored.
    if (requestId != kEpisodesRequest)
        return;
    QList<VEXOEpisode> videos = results.episodes;
    // compareAirdateDesc(b) < 0 puts a before b, so the newest airdate comes first; stable_sort
    // keeps the server's order among equal airdates.
    std::stable_sort(videos.begin(), videos.end(),
                     [](const VEXOEpisode& a, const VEXOEpisode& b) { return a.compareAirdateDesc(b) < 0; });
    QVariantList full, shorts, previews, expiring;
    // A video goes into at most one of the three type lists, and independently into the expiring
    // list if it expires within kExpiringWithinDays.
    for (const VEXOEpisode& v : videos) {
        const QString category = categoryForVideoType(v.videoType());
        if (category == kShorts)
            shorts << QVariant::fromValue(v);
        else if (category == kPreviews)
            previews << QVariant::fromValue(v);
        else if (category == kFullLength)
            full << QVariant::fromValue(v);
        if (v.expiresInNumberOfDays(kExpiringWithinDays))
            expiring << QVariant::fromValue(v);
    }
    // A second answer replaces the previous tabs instead of adding to them.
    m_categories.clear();
    m_buttonNames.clear();
    // Fixed tab order: full length, shorts, previews, expiring soon. All four lists go into
    // m_categories, but only non-empty ones get a label. With 3 full, 0 shorts, 2 previews and 1
    // expiring, the labels are "<full> (3)", "<previews> (2)", "<expiring> (1)".
    const QList<std::pair<QString, QVariantList*>> lists = {
        {kFullLength, &full}, {kShorts, &shorts}, {kPreviews, &previews}, {kExpiringSoon, &expiring}};
    for (const auto& [name, list] : lists) {
        m_categories.insert(name, *list);
        if (!list->isEmpty())
            m_buttonNames << QStringLiteral("%1 (%2)").arg(name).arg(list->size());
    }
    // Set even when the view is gone; the lists stay in m_categories and m_buttonNames.
    m_videosLoaded = true;

    if (m_episodeView) {
        if (m_buttonNames.isEmpty()) {
            m_episodeView->showEmptyMessage(tr("No videos of this program can be watched now."));
        } else {
            // Episode mode opens on the episode's category; program mode opens on the first tab's
            // name without its count.
            const QString start =
                m_episode ? categoryForVideoType(m_episode->videoType()) : segmentName(m_buttonNames.first());
            // Same last-match rule as selectCategoryForEpisode; a category with no tab leaves
            // selected at -1.
            int selected = -1;
            for (int i = 0; i < m_buttonNames.size(); ++i)
                if (m_buttonNames.at(i).startsWith(start))
                    selected = i;
            m_episodeView->showSegmentBarWithValues(m_buttonNames, selected);
            // The slider shows the selected tab's videos (a video of no category opens on the
            // last tab, and its videos show with it).
            const QString segment = selected >= 0 ? segmentName(m_buttonNames.at(selected)) : start;
            // The slider gets all four lists but shows only the given segment.
            m_episodeView->episodeSliderView()->loadEpisodes(m_categories, segment, 1);
            if (m_episode)
                m_episodeView->episodeSliderView()->selectEpisode(*m_episode);
        }
    }
    // The client is released before the overlay goes; it is still inside its own callback here.
    releaseClient();
    hideLoading(true);
}

void EpisodeViewController::didFail(const QString& requestId, const Error&)
{
    if (requestId != kEpisodesRequest)
        return;
    // The hub handles the failure; the page shows no empty message of its own.
    if (auto* h = hub())
        h->loadFailed(this);
    releaseClient();
    hideLoading(true);
}

void EpisodeViewController::releaseClient()
{
    if (!m_vexoAPI)
        return;
    // Pending requests are cancelled before the client is let go, so none answers after release.
    m_vexoAPI->cancelRequests();
    // We are inside its callback: let it return before it goes.
    m_vexoAPI->deleteLater();
    m_vexoAPI = nullptr;
}

void EpisodeViewController::hideLoading(bool animated)
{
    if (auto* h = hub(); h && h->loadingView())
        h->loadingView()->hide(animated);
}

void EpisodeViewController::didChangeSelectedSegmentIndex(int index)
{
    // An index outside the labels, or a call with no view, is ignored.
    if (index < 0 || index >= m_buttonNames.size() || !m_episodeView)
        return;
    const QString segment = segmentName(m_buttonNames.at(index));
    m_episodeView->episodeSliderView()->changeSegment(segment);
    // The shown episode is re-selected in case it belongs to the newly shown segment.
    if (m_episode)
        m_episodeView->episodeSliderView()->selectEpisode(*m_episode);
    const std::optional<VEXOProgram> program = currentProgram();
    // Each tab change counts as a page view under the program title and segment name.
    pageView(QStringLiteral("%1/%2/%3")
                 .arg(QStringLiteral("/program_page"), program ? program->title() : QString(), segment));
}

// ---- image and funders -----------------------------------------------------------------------

void EpisodeViewController::cancelItemRequests()
{
    // Answers for the item left behind must not reach the new one.
    m_requests->cancelRequests();
    // A finished task has already set m_fundingTask to null in fundingAnswered, so only a pending
    // one is cancelled.
    if (m_fundingTask)
        m_fundingTask->cancel();
    m_fundingTask = nullptr;
}

void EpisodeViewController::showItemImage(const QImage& image)
{
    // Without a view the image is dropped; viewDidLoad loads it again.
    if (m_episodeView)
        m_episodeView->setItemImage(image);
}

void EpisodeViewController::loadFundingViewAndImage()
{
    // Previous requests are cancelled and the old funders HTML and button cleared, so nothing from
    // the previous item reaches the new one.
    cancelItemRequests();
    m_fundingHTML.clear();
    if (m_episodeView)
        m_episodeView->hideFundingButton();
    // Program mode: the cached full image, else the cached thumbnail, else the placeholder shows
    // now; only the full image is downloaded.
    if (m_program && !m_episode) {
        const QImage cached = [this] {
            QImage i = m_requests->cachedImageForURLString(m_program->imageURL());
            if (i.isNull())
                i = m_requests->cachedImageForURLString(m_program->thumbnailURL());
            return i.isNull() ? placeholderImage() : i;
        }();
        showItemImage(cached);
        if (!m_program->imageURL().isEmpty())
            m_requests->enqueueRequestForURLString(m_program->imageURL(), m_program->title());
    } else if (m_episode) {
        const QString imageURL = m_episode->imageURL().value_or(QString());
        if (!imageURL.isEmpty()) {
            QImage cached = m_requests->cachedImageForURLString(imageURL);
            if (cached.isNull())
                cached = m_requests->cachedImageForURLString(m_episode->thumbnailURL().value_or(QString()));
            if (cached.isNull())
                cached = placeholderImage();
            // During a flight the cached image is parked instead of shown, so it does not replace
            // the item image before the flown copy lands.
            if (m_sliderAnimationPlaying)
                m_itemImageData = cached;
            else
                showItemImage(cached);
            // The download is labelled with the video's title; downloadDidFinishDownloadingData
            // matches answers to the current item by that label.
            m_requests->enqueueRequestForURLString(imageURL, m_episode->title().value_or(QString()));
        } else if (!m_sliderAnimationPlaying) {
            showItemImage(placeholderImage());
        }
    }
    // Funders are asked for every time the item changes, whichever branch ran.
    requestFunding();
}

void EpisodeViewController::downloadDidFinishDownloadingData(const QByteArray& data,
                                                             const QString& identifier)
{
    // Data that does not decode as an image is ignored.
    const QImage image = QImage::fromData(data);
    if (image.isNull())
        return;
    if (m_episode && identifier == m_episode->title().value_or(QString())) {
        // During a flight the real image is parked; the flight's completion shows it.
        if (m_sliderAnimationPlaying) {
            m_itemImageData = image;
            return;
        }
        // Any flying copy still present goes before the real image shows.
        delete m_flyingImage.data();
        showItemImage(image);
    } else if (m_program && !m_episode && identifier == m_program->title()) {
        showItemImage(image);
    }
}

// Builds "<base>/underwriters/<program>/[<video>/]?r=<random>". The base comes from the config
// with one slash added when missing. Program "ABC" and video "ABC 1" with random 42 give
// "<base>/underwriters/ABC/ABC%201/?r=42".
QUrl EpisodeViewController::fundingURL(const QString& programNolaRoot,
                                       const std::optional<QString>& videoNolaRoot, quint32 random)
{
    QString base = Config::shared().value(QStringLiteral("funding.base_url"));
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    // Each part is percent-encoded, so a '/' inside a root becomes %2F and stays one path segment.
    auto part = [](const QString& s) { return QString::fromLatin1(QUrl::toPercentEncoding(s)); };
    QString path = QStringLiteral("underwriters/%1/").arg(part(programNolaRoot));
    // An empty video root is treated like a missing one, giving the program-only path.
    if (videoNolaRoot && !videoNolaRoot->isEmpty())
        path += part(*videoNolaRoot) + QLatin1Char('/');
    return QUrl(base + path + QStringLiteral("?r=%1").arg(random));
}

void EpisodeViewController::requestFunding()
{
    const std::optional<VEXOProgram> program = currentProgram();
    // The program's root comes first; the episode's own root is the fallback.
    QString programNola = program ? program->nolaRoot().value_or(QString()) : QString();
    if (programNola.isEmpty() && m_episode)
        programNola = m_episode->nolaRoot().value_or(QString());
    // With no root there is no request, and the button stays hidden from loadFundingViewAndImage.
    if (programNola.isEmpty())
        return; // nothing to ask for: no funders button
    HttpRequest request(fundingURL(programNola, m_episode ? m_episode->nolaRoot() : std::nullopt,
                                   QRandomGenerator::global()->generate()));
    // The answer is never stored in the cache, its body is capped at kMaxFundingBytes, and the
    // request gives up after 30 seconds.
    request.cachePolicy = CachePolicy::NeverStore;
    request.maxBodyBytes = kMaxFundingBytes;
    request.timeoutMs = 30000;
    QPointer<EpisodeViewController> self(this);
    // The handle is kept so cancelItemRequests can cancel it; the QPointer drops an answer that
    // arrives after the page is gone.
    m_fundingTask =
        HttpClient::shared().send(request, [self](const HttpResponse& response, const Error& error) {
            if (self)
                self->fundingAnswered(response, error);
        });
}

bool EpisodeViewController::isUsableFundingAnswer(const HttpResponse& response, QString* text)
{
    // Only 2xx answers within the size cap are used.
    if (response.status < 200 || response.status >= 300 || response.body.size() > kMaxFundingBytes)
        return false;
    // A missing Content-Type passes; otherwise it must start with "text/" or contain "javascript".
    // "application/javascript; charset=utf-8" passes, "image/png" does not.
    const QByteArray type = response.header("Content-Type").toLower();
    if (!type.isEmpty() && !type.startsWith("text/") && !type.contains("javascript"))
        return false;
    // A body with a NUL byte is rejected before decoding.
    if (response.body.contains('\0'))
        return false;
    // Stateless strict UTF-8: any invalid byte sequence sets hasError and the whole answer is
    // rejected.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = decoder.decode(response.body);
    if (decoder.hasError())
        return false;
    *text = decoded;
    return true;
}

QString EpisodeViewController::fundingPage(const QString& snippet)
{
    // The snippet stays inside its one script element: a closing tag in it is written so that
    // it no longer closes anything.
    QString body = snippet;
    // Case-insensitive, and \1 keeps the matched case: "</SCRIPT>" becomes "<\/SCRIPT>". Only
    // "</script" is rewritten; the rest of the snippet runs unchanged as script.
    static const QRegularExpression close(QStringLiteral("</(script)"),
                                          QRegularExpression::CaseInsensitiveOption);
    body.replace(close, QStringLiteral("<\\/\\1"));
    // The snippet runs inside the body's script element. The touchmove handler blocks dragging
    // inside the panel, and the background takes Theme::surface.
    return QStringLiteral(
               // Standards mode: the body is as tall as what it holds, which is what gets measured.
               "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><style type=\"text/css\">"
               "body { font-family: arial; color: #cccccc; font-size: 13px; background-color: %1;"
               " margin: 0; padding: 0; }"
               "a { font-family: arial; color: #24afc4; font-size: 13px; text-decoration: none; }"
               "</style><script type=\"text/javascript\">"
               "document.addEventListener('touchmove', function(e) { e.preventDefault(); }, { passive: false "
               "});"
               "</script></head><body><script type=\"text/javascript\">%2</script></body></html>")
        .arg(Theme::surface.name(), body);
}

void EpisodeViewController::fundingAnswered(const HttpResponse& response, const Error& error)
{
    // The task has finished, so there is nothing left to cancel.
    m_fundingTask = nullptr;
    QString text;
    if (!error.isNull() || !isUsableFundingAnswer(response, &text))
        return; // no funders shown: the page stays as it is
    // An answer containing kNoFundersMark is still turned into a page, but the button stays
    // hidden, so the page is never shown.
    if (!text.contains(kNoFundersMark) && m_episodeView)
        m_episodeView->showFundingButton();
    m_fundingHTML = fundingPage(text);
}

void EpisodeViewController::loadFundingPageIfNeeded()
{
    // The browser engine is started only when the viewer asks to see the funders.
    if (!m_episodeView || m_fundingHTML.isEmpty() || m_fundingHTML == m_loadedFundingHTML)
        return;
    m_loadedFundingHTML = m_fundingHTML;
    m_fundingLoading = true;
    // The configured base URL is the document's base, so relative links in the snippet resolve
    // against it.
    m_episodeView->fundingView()->loadHtml(m_fundingHTML,
                                           QUrl(Config::shared().value(QStringLiteral("funding.base_url"))));
}

void EpisodeViewController::fundingPageLoaded()
{
    m_fundingLoading = false;
    if (!m_episodeView)
        return;
    QPointer<EpisodeViewController> self(this);
    // The body's height is measured after load; the answer comes later, so the page and its view
    // are checked again when it arrives.
    m_episodeView->fundingView()->runJavaScript(QStringLiteral("document.body.offsetHeight;"),
                                                [self](const QVariant& v) {
                                                    if (!self || !self->m_episodeView)
                                                        return;
                                                    bool ok = false;
                                                    const int h = v.toInt(&ok);
                                                    // Only a positive integer moves the done button; a
                                                    // failed or zero measure leaves it where it was.
                                                    if (ok && h > 0)
                                                        self->m_episodeView->setFundingContentHeight(h);
                                                });
}

void EpisodeViewController::openFunderLink(const QUrl& url)
{
    // Only http and https links open; any other scheme is ignored.
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return;
    // Only one modal web page exists at a time: an open one closes before the new one opens.
    if (m_modalWebView)
        closeModalWebView(nullptr);
    auto* page = new ModalWebViewController(url, this);
    page->setDelegate(this);
    m_modalWebView = page;
    presentModalViewController(page, true);
}

void EpisodeViewController::closeModalWebView(QObject*)
{
    dismissModalViewControllerAnimated(true);
    // The page is deleted after dismissal; the QPointer makes a second call a no-op.
    delete m_modalWebView.data();
    m_modalWebView = nullptr;
}

void EpisodeViewController::didTouchFundingButton()
{
    if (!m_episodeView)
        return;
    const std::optional<VEXOProgram> program = currentProgram();
    const QString programNola = program ? program->nolaRoot().value_or(QString()) : QString();
    // Episode funders are reported as "<nola root>|<nola episode>", program funders by the
    // program's root alone.
    if (m_episode) {
        AnalyticsTracker::sharedInstance()->trackEvent(
            QStringLiteral("browse"), QStringLiteral("view_episode_funders"),
            QStringLiteral("%1|%2").arg(m_episode->nolaRoot().value_or(QString()), m_episode->nolaEpisode()),
            -1);
    } else {
        AnalyticsTracker::sharedInstance()->trackEvent(
            QStringLiteral("browse"), QStringLiteral("view_program_funders"), programNola, -1);
    }
    // The panel loads before the flip starts, so its content can arrive during the kFlipMs flip.
    loadFundingPageIfNeeded();
    m_episodeView->flipToFunding();
}

void EpisodeViewController::didTouchFundingDoneButton()
{
    if (m_episodeView)
        m_episodeView->flipToDetails(true);
}

// ---- touches ---------------------------------------------------------------------------------

void EpisodeViewController::didTouchItemImage()
{
    // Only episode mode plays.
    if (!m_episode)
        return; // program mode: nothing plays
    // A gatedContent of 1 needs a signed-in viewer; anyone else gets the profile popup instead.
    if (m_episode->gatedContent() == 1 && !UserProfileManager::sharedInstance()->loggedIn()) {
        if (auto* h = hub())
            h->popupProfileForExclusiveEpisode();
        return;
    }
    const std::optional<VEXOProgram> program = currentProgram();
    pageView(QStringLiteral("%1/%2/%3")
                 .arg(QStringLiteral("/video"), program ? program->title() : QString(),
                      m_episode->title().value_or(QString())));
    bool numeric = false;
    // The id must parse as an unsigned integer after trimming: " 2365 " gives 2365, while "" or
    // "abc" raises the alert.
    const qulonglong mediaId = m_episode->mediaID().trimmed().toULongLong(&numeric);
    if (!numeric) {
        // A record without a usable media id cannot be asked for: say so instead of launching.
        auto* alert =
            new AlertView(QString(), QStringLiteral("This video can't be played."), QStringLiteral("OK"), {});
        alert->show();
        return;
    }
    // The player is created once per page; the application-state observers and the tracker's
    // blocks are set up with it and kept for later launches.
    if (!m_player) {
        m_player = new ZRPVideoPlayerController(this);
        m_player->setDelegate(this);
        QPointer<EpisodeViewController> self(this);
        auto& center = NotificationCenter::defaultCenter();
        center.addObserver(this, ApplicationState::WillResignActiveNotification, [self](const Notification&) {
            if (self)
                self->applicationWillResignActive();
        });
        center.addObserver(this, ApplicationState::DidBecomeActiveNotification, [self](const Notification&) {
            if (self)
                self->applicationDidBecomeActive();
        });
        configureVideoPlayerTracker();
    }
    // Before launch the kept video's seek time is refreshed from the profile's history.
    updateVideoHistory();
    const std::optional<DTVStation>& station = CachedData::sharedInstance()->selectedStation();
    m_player->setStationCallLetters(station ? station->callsign : QString());
    ZRPiPadAppDelegate* delegate = ZRPiPadAppDelegate::sharedInstance();
    // With no application delegate, the 180-second default from kDefaultVideoAdsThreshold applies.
    m_player->setVideoAdsThreshold(delegate ? delegate->videoAdsThreshold() : kDefaultVideoAdsThreshold);
    // A finished video (-1) plays again from the start.
    const int start = std::max(0, m_episode->seekTime().value_or(0));
    Error error;
    if (!m_player->launchVideoPlayerWithMediaId(QString::number(mediaId), quint32(start), &error))
        return; // the player is busy with a video: that one goes on
    // A copy is kept so the position goes to the video being played even if the page moves to
    // another item meanwhile.
    m_playedEpisode = *m_episode;
    m_videoPlayerPresented = true;
    if (auto* h = hub())
        h->setVideoPlayerPresented(true);
    if (ZRPVideoPlayerViewController* screen = m_player->videoPlayer()) {
        // The controls are children of the player's screen and carry the video's id, title,
        // program title and image.
        auto* controls = new ZRPDesktopMediaControls(screen);
        controls->setNowPlaying({QString::number(mediaId), m_episode->title().value_or(QString()),
                                 program ? program->title() : QString(),
                                 QUrl(m_episode->imageURL().value_or(QString()))});
        m_desktopControls = controls;
    }
    // -1 matches no real position, so the first tick with content playing saves.
    m_lastSavedPosition = -1;
    QPointer<EpisodeViewController> self(this);
    // Repeats every kPositionSaveIntervalMs; the QPointer drops ticks that come after the page is
    // gone.
    m_positionTimer = Clock::shared()->schedule(
        kPositionSaveIntervalMs, true,
        [self] {
            if (self)
                self->savePlayingPosition();
        },
        this);
}

void EpisodeViewController::didTouchProgramTitle()
{
    // Only an episode that names its program can switch the page to that program.
    if (!m_episode || !m_episode->program())
        return;
    setProgramData(*m_episode->program());
}

void EpisodeViewController::didTouchShareButton()
{
    if (!m_episodeView)
        return;
    // Program mode with no program shares an empty program record.
    ZRPShareableItem item = m_episode ? ZRPShareableItem::initWithEpisode(*m_episode)
                                      : ZRPShareableItem::initWithProgram(m_program.value_or(VEXOProgram()));
    QPushButton* button = m_episodeView->shareButton();
    // The button's rectangle in the view's coordinates is passed to the hub along with the item.
    const QRect rect(button->mapTo(m_episodeView, QPoint(0, 0)), button->size());
    if (auto* h = hub())
        h->shareItem(item.createSharingItem(), rect);
}

void EpisodeViewController::didTouchBuyButton()
{
    if (!m_episodeView)
        return;
    const QMap<QString, QString> links =
        m_episode ? m_episode->buyLinks() : (m_program ? m_program->buyLinks() : QMap<QString, QString>());
    if (links.isEmpty())
        return;
    QPushButton* button = m_episodeView->buyButton();
    const QRect rect(button->mapTo(m_episodeView, QPoint(0, 0)), button->size());
    if (auto* h = hub())
        h->popupBuyLinks(links, rect);
}

void EpisodeViewController::didChangeEpisodeInFavourites(bool inFavorites)
{
    // Acts only in program mode with a view; an episode page returns here.
    if (!m_program || !m_episodeView)
        return;
    if (!UserProfileManager::sharedInstance()->loggedIn()) {
        auto* alert =
            new AlertView(QString(), QStringLiteral("See your favorite shows and video watching history."),
                          QStringLiteral("Cancel"), {QStringLiteral("Sign in now")});
        // Index 0 is "Cancel"; index 1, the only other button, opens the profile popup.
        connect(alert, &AlertView::clickedButtonAtIndex, this, [](int index) {
            if (index == 1)
                if (auto* h = hub())
                    h->popupProfile(h->profileButton());
        });
        alert->show();
        return;
    }
    auto* manager = UserProfileManager::sharedInstance();
    // Adding flies the item image from its place in the view to the favourites button; removing
    // only highlights the button.
    if (inFavorites) {
        manager->addProgramToFavorites(*m_program);
        m_episodeView->switchFavouritesButtonToAdd(false);
        m_episodeInFavorites = true;
        if (auto* h = hub()) {
            ItemImageView* image = m_episodeView->itemImage();
            const QRect from(image->mapTo(m_episodeView, QPoint(0, 0)), image->size());
            h->flyToFavoritesButton(image->image(), from, kFavoriteFlightDelayMs, kFavoriteFlightMs);
        }
    } else {
        manager->removeProgramFromFavorites(*m_program);
        m_episodeView->switchFavouritesButtonToAdd(true);
        m_episodeInFavorites = false;
        if (auto* h = hub())
            h->highlightFavoritesButton(kFavoriteHighlightMs);
    }
}

void EpisodeViewController::favoritesCleared()
{
    // Runs only for a program page with a view; the button is re-read from the profile instead of
    // from the notification.
    if (!m_program || m_episode || !m_episodeView)
        return;
    m_episodeInFavorites = UserProfileManager::sharedInstance()->programInFavorites(*m_program);
    m_episodeView->switchFavouritesButtonToAdd(!m_episodeInFavorites);
}

// ---- the slider ------------------------------------------------------------------------------

void EpisodeViewController::sliderItemTapped(const QVariant& item, QObject* itemView)
{
    // Anything that is not a VEXOEpisode, or a tap with no view, is ignored.
    if (item.metaType() != QMetaType::fromType<VEXOEpisode>() || !m_episodeView)
        return;
    const VEXOEpisode video = item.value<VEXOEpisode>();
    // A video is judged the one on show by its title alone.
    if (m_episode && m_episode->title() == video.title())
        return; // the video on show
    // The new item is set before the flight begins; the flight is started before
    // loadFundingViewAndImage so that m_sliderAnimationPlaying is already true and the cached
    // image is parked.
    endFlight();
    setEpisode(video);
    auto* thumbnail = qobject_cast<EpisodeThumbnailView*>(itemView);
    // Only a thumbnail whose image has loaded flies; otherwise the item image changes at once.
    if (thumbnail && thumbnail->hasLoadedImage())
        flyThumbnail(thumbnail->episodeImage(), thumbnail);
    m_episodeView->setEpisodeData(*m_episode);
    loadFundingViewAndImage();
}

// A copy of the touched thumbnail's picture flies to the item image, after a pause.
void EpisodeViewController::flyThumbnail(const QImage& image, EpisodeThumbnailView* thumbnail)
{
    // A child of the view, ignoring the mouse, so it can float over the thumbnail and the item
    // image without taking touches.
    auto* copy = new QLabel(m_episodeView);
    copy->setObjectName(QStringLiteral("FlyingThumbnail"));
    copy->setScaledContents(true);
    copy->setPixmap(QPixmap::fromImage(image));
    copy->setAttribute(Qt::WA_TransparentForMouseEvents);
    const QRect thumbRect = thumbnail->imageRect();
    // Both rectangles are mapped into the view's coordinates, so the copy moves between the two
    // widgets inside one parent.
    const QRect from(thumbnail->mapTo(m_episodeView, thumbRect.topLeft()), thumbRect.size());
    ItemImageView* target = m_episodeView->itemImage();
    const QRect to(target->mapTo(m_episodeView, QPoint(0, 0)), target->size());
    copy->setGeometry(from);
    copy->show();
    copy->raise();
    m_flyingImage = copy;
    m_sliderAnimationPlaying = true;
    // The copy takes the place of any image parked by an earlier item.
    m_itemImageData = QImage();
    QPointer<EpisodeViewController> self(this);
    // After kFlightDelayMs the copy moves over kFlightMs; the completion shows the parked real
    // image if one came, else the flown picture, then removes the copy.
    m_flight = animateGeometry(copy, from, to, kFlightDelayMs, kFlightMs, [self, image] {
        if (!self)
            return;
        self->m_sliderAnimationPlaying = false;
        self->m_flight.reset();
        if (!self->m_itemImageData.isNull()) {
            // The real image came during the flight.
            self->showItemImage(self->m_itemImageData);
            self->m_itemImageData = QImage();
            delete self->m_flyingImage.data();
        } else {
            // The flown copy stands in until the real image arrives.
            self->showItemImage(image);
            delete self->m_flyingImage.data();
        }
    });
}

// A flight cut short by another item: whatever it carried is dropped.
void EpisodeViewController::endFlight()
{
    // The completion is cut off before the pointer is dropped, so it never runs.
    if (m_flight)
        m_flight->invalidate();
    m_flight.reset();
    m_sliderAnimationPlaying = false;
    m_itemImageData = QImage();
    // Deleting a null pointer does nothing, so this works when there is no copy.
    delete m_flyingImage.data();
}

// ---- the viewer's place in a video -----------------------------------------------------------

bool EpisodeViewController::isPreview(const VEXOEpisode& episode)
{
    // The same rule as the previews category in categoryForVideoType.
    return episode.videoType().toLower().startsWith(QLatin1String("promo"));
}

// The video whose position is kept: the one being played while the player is up (the page may
// have been handed another item meanwhile), else the page's.
VEXOEpisode* EpisodeViewController::keptVideo()
{
    // The returned pointer points into an optional member and is valid only until that member is
    // reset or replaced.
    if (m_playedEpisode)
        return &*m_playedEpisode;
    return m_episode ? &*m_episode : nullptr;
}

void EpisodeViewController::saveVideoPlaybackTime()
{
    if (!m_player)
        return;
    // Watched time is truncated to whole seconds; zero or less becomes 0.
    const double watched = m_player->tracker()->trackingItem().durationWatched;
    saveVideoPlaybackTime(watched > 0 ? int(watched) : 0);
}

void EpisodeViewController::saveVideoPlaybackTime(int positionSeconds)
{
    VEXOEpisode* video = keptVideo();
    // Preview videos never reach the history.
    if (!video || isPreview(*video))
        return; // previews are never recorded
    int p = positionSeconds;
    // A zero or negative position leaves the stored seek time unchanged: with seek time 300,
    // saving 0 records 300 again.
    if (p <= 0)
        p = video->seekTime().value_or(0);
    updateVideoTimeHistory(p);
}

void EpisodeViewController::updateVideoTimeHistory(int positionSeconds)
{
    VEXOEpisode* video = keptVideo();
    if (!video || isPreview(*video))
        return;
    // The kept video is updated in place, stamped with the current time and written to the
    // profile's history.
    video->setSeekTime(positionSeconds);
    video->setLastWatched(Clock::shared()->now());
    UserProfileManager::sharedInstance()->addVideoToHistory(*video);
    // The page shows the same video: it starts from there next time too.
    if (m_episode && video != &*m_episode && m_episode->mediaID() == video->mediaID()) {
        m_episode->setSeekTime(video->seekTime());
        m_episode->setLastWatched(video->lastWatched());
    }
}

void EpisodeViewController::updateVideoHistory()
{
    VEXOEpisode* video = keptVideo();
    if (!video)
        return;
    // Without a history entry the video keeps its seek time; with one, the stored timecode always
    // replaces it.
    if (const std::optional<KYRHistoryItem> item =
            UserProfileManager::sharedInstance()->historyForVideo(*video)) {
        if (item->timestamp)
            video->setLastWatched(QDateTime::fromSecsSinceEpoch(*item->timestamp, Qt::UTC));
        video->setSeekTime(int(item->timecode));
    }
}

// ---- the player ------------------------------------------------------------------------------

void EpisodeViewController::configureVideoPlayerTracker()
{
    ZRPVideoPlayerTracker* tracker = m_player->tracker();
    QPointer<EpisodeViewController> self(this);
    // The tracker may call from another thread: the page is touched on the main thread only.
    auto onMain = [self](std::function<void(EpisodeViewController*)> fn) {
        return [self, fn](const ZRPVideoPlayerTrackingItem&) {
            auto run = [self, fn] {
                if (self)
                    fn(self);
            };
            if (QThread::currentThread() == QCoreApplication::instance()->thread())
                run();
            else
                RunLoop::post(run);
        };
    };
    tracker->setBlock(onMain([](EpisodeViewController* page) {
                          // The end of a video records -1, which the next launch clamps to 0, and
                          // counts as a significant event for the rating prompt.
                          page->updateVideoTimeHistory(-1);
                          RatingPrompt::sharedInstance()->userDidSignificantEvent(true);
                      }),
                      VideoEnd, kTrackingSystem);
    // Exit and playback errors both record the watched time.
    const auto save = onMain([](EpisodeViewController* page) { page->saveVideoPlaybackTime(); });
    tracker->setBlock(save, UserExit, kTrackingSystem);
    tracker->setBlock(save, PlaybackError, kTrackingSystem);

    const QString model = Device::platformDescription();
    // The source is "ipad" unless the platform description contains "iPhone" or "iPod".
    QString source = QStringLiteral("vexo-mobile-ga-ipad");
    if (model.contains(QLatin1String("iPhone")))
        source = QStringLiteral("vexo-mobile-ga-iphone");
    else if (model.contains(QLatin1String("iPod")))
        source = QStringLiteral("vexo-mobile-ga-ipod");
    tracker->setQuellmoorLogSource(source);
    tracker->setAnalyticsCategory(QStringLiteral("video_playback"));
    // The application runs the analytics tracker itself.
    m_player->setAnalyticsTrackerSetupNeeded(false);
}

void EpisodeViewController::videoPlayerDismissed()
{
    // Called once or twice for one launch: everything here may run again harmlessly.
    stopPositionSaving();
    delete m_desktopControls.data();
    m_playedEpisode.reset();
    // The hub's flag is reset only once, even when this runs twice.
    if (m_videoPlayerPresented) {
        m_videoPlayerPresented = false;
        if (auto* h = hub())
            h->setVideoPlayerPresented(false);
    }
}

void EpisodeViewController::applicationWillResignActive()
{
    // Only a video on screen has a position to keep: after the player went, the history already
    // holds where it stopped (or -1 for a finished one, which must stay).
    if (m_playedEpisode)
        saveVideoPlaybackTime();
}

void EpisodeViewController::applicationDidBecomeActive()
{
    if (!m_playedEpisode || !m_player)
        return;
    // The history is re-read and the player seeks back to it; a finished video's -1 is clamped to
    // 0.
    updateVideoHistory();
    m_player->setPlaybackTime(std::max(0, m_playedEpisode->seekTime().value_or(0)));
}

// Every few seconds of content, its position goes to the history; ad time never counts.
void EpisodeViewController::savePlayingPosition()
{
    // Saving happens only while the player shows content: ads and pauses between contents are
    // skipped.
    if (!m_player || !m_playedEpisode || !m_player->isPlayingContent())
        return;
    const double position = m_player->contentPosition();
    // Less than one second in is not saved.
    if (position < 1)
        return;
    const int p = int(position);
    // Only a change of whole second saves: 12.7 saves 12, and a later tick at 12.9 is skipped.
    if (p == m_lastSavedPosition)
        return;
    m_lastSavedPosition = p;
    updateVideoTimeHistory(p);
}

void EpisodeViewController::stopPositionSaving()
{
    // Cut off before the handle is dropped, so no tick runs after this.
    if (m_positionTimer)
        m_positionTimer->invalidate();
    m_positionTimer.reset();
}
