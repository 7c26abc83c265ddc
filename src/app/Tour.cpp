#include "Tour.h"

#include "ContainerViewController.h"
#include "TabBarViewiPad.h"
#include "browse/EpisodeView.h"
#include "browse/EpisodeViewController.h"
#include "browse/FeaturedViewController.h"
#include "browse/ProgramListViewController.h"
#include "browse/SearchTextField.h"
#include "browse/SegmentedEpisodeSliderView.h"
#include "calendar/CalendarStore.h"
#include "core/Clock.h"
#include "core/Config.h"
#include "net/HttpClient.h"
#include "player/ZRPAdsOverlay.h"
#include "player/ZRPPlayBackController.h"
#include "player/ZRPVideoPlayer.h"
#include "player/ZRPVideoPlayerController.h"
#include "player/ZRPVideoPlayerViewController.h"
#include "schedule/CachedData.h"
#include "schedule/ScheduleEventsManager.h"
#include "schedule/screens/ScheduleTableViewController.h"
#include "schedule/screens/ScheduleViewController.h"
#include "schedule/ui/SettingsViewController.h"
#include "schedule/ui/StationsTableViewController.h"
#include "ui/ActionSheet.h"
#include "ui/AlertView.h"
#include "ui/LoadingOverlay.h"
#include "ui/NavigationController.h"
#include "ui/PopoverController.h"

#include <QCoreApplication>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <cstdio>

namespace {
constexpr int kPollMs = 20;
constexpr qint64 kGiveUpMs = 60000;
// The embedded network only puts ads before videos longer than this.
constexpr int kPreRollMinSeconds = 180;

ProgramListViewController* programList()
{
    return qobject_cast<ProgramListViewController*>(
        ContainerViewController::sharedInstance()->activeController());
}

// A program list with its data on show and no search still running.
bool programListSettled()
{
    ProgramListViewController* list = programList();
    return list && list->isLoaded() && !list->isSearching() && list->imageRequests()->pendingCount() == 0;
}

// Touches the visible tab with that title.
void touchProgramTab(const QString& title)
{
    ProgramListViewController* list = programList();
    if (!list)
        return;
    TabBarViewiPad* bar = list->extendedTabBarView() && !list->extendedTabBarView()->isHidden()
                              ? list->extendedTabBarView()
                              : list->defaultTabBarView();
    const int index = int(bar->buttonTitles().indexOf(title));
    if (QPushButton* b = bar->buttonWithTag(index + 1))
        b->click();
}

EpisodeViewController* episodePage()
{
    return qobject_cast<EpisodeViewController*>(
        ContainerViewController::sharedInstance()->activeController());
}

// A program or video page with its videos, its images and its funders answer, nothing moving.
bool episodePageSettled()
{
    EpisodeViewController* page = episodePage();
    return page && page->videosLoaded() && !page->fundingRequestPending() &&
           !page->sliderAnimationPlaying() && !page->episodeView()->isFlipping() &&
           page->requests()->pendingCount() == 0 &&
           page->episodeView()->episodeSliderView()->requests()->pendingCount() == 0;
}

// One key typed into the search field, as the keyboard would.
void typeIntoSearch(QChar c)
{
    ProgramListViewController* list = programList();
    if (!list)
        return;
    QWidget* field = list->headerView()->searchTextField();
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
    QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
    QCoreApplication::sendEvent(field, &press);
    QCoreApplication::sendEvent(field, &release);
}
SettingsViewController* settingsPage()
{
    return ContainerViewController::sharedInstance()->settingsViewController();
}

// The station list on top of the settings popover, loaded.
StationsTableViewController* stationList()
{
    zrp::ui::PopoverController* popover =
        ContainerViewController::sharedInstance()->settingsPopoverController();
    auto* nav =
        popover ? qobject_cast<zrp::ui::NavigationController*>(popover->contentViewController()) : nullptr;
    auto* list = nav ? qobject_cast<StationsTableViewController*>(nav->topViewController()) : nullptr;
    return list && !list->isLoading() ? list : nullptr;
}

ScheduleViewController* schedule()
{
    return qobject_cast<ScheduleViewController*>(
        ContainerViewController::sharedInstance()->activeController());
}

// The schedule on show with its day loaded.
bool scheduleSettled()
{
    ScheduleViewController* s = schedule();
    return s && s->view()->isVisible() &&
           !ContainerViewController::sharedInstance()->loadingView()->isShowing();
}

// The first row of the list that has not started yet and has no reminder, or -1.
int firstUpcomingRow()
{
    ScheduleViewController* s = schedule();
    if (!s)
        return -1;
    const QList<DTVAirdate>& airdates = s->airdatesTableView()->airdates();
    for (int i = 0; i < airdates.size(); ++i)
        // A data folder toured before already has a reminder on the first one.
        if (airdates[i].startTime >= zrp::Clock::shared()->now() &&
            !ScheduleEventsManager::sharedInstance()->isEventAdded(airdates[i]))
            return i;
    return -1;
}

const QString kAccessTitle = QStringLiteral("\u201CZRP\u201D Would Like to Access Your Reminders");

zrp::ui::AlertView* alertTitled(const QString& title)
{
    for (zrp::ui::AlertView* a : zrp::ui::AlertView::visibleAlerts())
        if (a->title() == title)
            return a;
    return nullptr;
}

// ---- the player, launched from the video page ----------------------------------------------

zrp::ZRPVideoPlayerViewController* playerScreen()
{
    EpisodeViewController* page = episodePage();
    return page && page->player() && page->isVideoPlayerPresented() ? page->player()->videoPlayer() : nullptr;
}

zrp::ZRPVideoPlayer* playerEngine()
{
    zrp::ZRPVideoPlayerViewController* screen = playerScreen();
    return screen ? screen->playbackData() : nullptr;
}

// Why the video cannot be watched any more: an alert on show or the player gone; empty while
// it plays or loads.
QString playerFailure()
{
    if (!zrp::ui::AlertView::visibleAlerts().isEmpty()) {
        const zrp::ui::AlertView* a = zrp::ui::AlertView::visibleAlerts().first();
        return QStringLiteral("%1: %2").arg(a->title(), a->message());
    }
    if (playerScreen())
        return {};
    EpisodeViewController* page = episodePage();
    return page && page->player() ? QStringLiteral("the player closed (at task %1, content position %2 s)")
                                        .arg(int(page->player()->currentTask()))
                                        .arg(page->player()->contentPosition())
                                  : QStringLiteral("the player closed");
}

// After a failed player stop: its alerts answered with their cancel button, the player gone.
void closePlayer()
{
    for (zrp::ui::AlertView* a : zrp::ui::AlertView::visibleAlerts())
        a->clickButtonAtIndex(a->cancelButtonIndex());
    if (EpisodeViewController* page = episodePage(); page && page->player() && page->isVideoPlayerPresented())
        page->player()->dismissVideoPlayer();
}

bool contentPlaying()
{
    EpisodeViewController* page = episodePage();
    return playerScreen() && page->player()->isPlayingContent();
}

// The time the platform player is at in what it plays now (the ad or the content), seconds.
double platformTime()
{
    zrp::ZRPVideoPlayer* engine = playerEngine();
    return engine && engine->player() ? engine->player()->currentTime() : 0;
}

} // namespace

Tour::Tour(const QString& directory, const QElapsedTimer& sinceLaunch, QObject* parent)
    : QObject(parent), m_dir(directory), m_launch(sinceLaunch)
{
    // The first start asks for the reminders; the viewer answers OK before anything else.
    m_stops.append({QStringLiteral("reminders-access"), {}, [] {
                        return alertTitled(kAccessTitle) ||
                               ScheduleEventsManager::sharedInstance()
                                       ->eventStore()
                                       ->authorizationStatusForReminders() !=
                                   zrp::CalendarStore::AuthorizationStatus::NotDetermined;
                    }});
    m_stops.append({QStringLiteral("spotlight"),
                    [] {
                        if (zrp::ui::AlertView* a = alertTitled(kAccessTitle))
                            a->clickButtonAtIndex(1);
                    },
                    [] {
                        auto* featured = qobject_cast<FeaturedViewController*>(
                            ContainerViewController::sharedInstance()->activeController());
                        return featured && !featured->vexoAPI() && featured->primeTimePrograms().has_value();
                    }});
    m_stops.append({QStringLiteral("programs-featured"),
                    [] { ContainerViewController::sharedInstance()->popupPrograms(); }, programListSettled});
    // No station can be chosen yet, so the station's own tab never shows.
    for (const QString& tab : {ProgramListViewController::kMore, ProgramListViewController::kAllPrograms}) {
        m_stops.append(
            {QStringLiteral("programs-%1").arg(tab.toLower().replace(QLatin1Char(' '), QLatin1Char('-'))),
             [tab] { touchProgramTab(tab); }, programListSettled});
    }
    m_stops.append({QStringLiteral("programs-search-open"),
                    [] {
                        if (ProgramListViewController* list = programList())
                            list->searchButtonTouched();
                    },
                    [] {
                        ProgramListViewController* list = programList();
                        return programListSettled() && list->headerView()->searchTextField()->isVisible() &&
                               !list->headerView()->isGrowing();
                    }});
    const QString typed = QStringLiteral("garden");
    for (int i = 0; i < typed.size(); ++i) {
        const QChar c = typed.at(i);
        m_stops.append({QStringLiteral("programs-search-%1").arg(typed.left(i + 1)),
                        [c] { typeIntoSearch(c); }, programListSettled});
    }
    // The first network program's page (every network program has videos of each kind), each of
    // its tabs, a video, its funders and the share sheet.
    m_stops.append(
        {QStringLiteral("program-page"),
         [] {
             if (ProgramListViewController* list = programList(); list && !list->featuredPrograms().isEmpty())
                 ContainerViewController::sharedInstance()->loadProgram(list->featuredPrograms().first());
         },
         episodePageSettled});
    for (int tab = 2; tab <= 4; ++tab) {
        m_stops.append({QStringLiteral("program-page-tab-%1").arg(tab),
                        [tab] {
                            if (EpisodeViewController* page = episodePage())
                                if (QPushButton* b = page->episodeView()->tabBarView()->buttonWithTag(tab))
                                    b->click();
                        },
                        episodePageSettled});
    }
    m_stops.append({QStringLiteral("video-page"),
                    [] {
                        EpisodeViewController* page = episodePage();
                        if (!page)
                            return;
                        SegmentedEpisodeSliderView* slider = page->episodeView()->episodeSliderView();
                        // A video the player stops can play: open to everyone and long enough
                        // for a pre-roll; the tab on show first, then the others.
                        QStringList segments{slider->currentSegment()};
                        for (const QString& s : slider->videos().keys())
                            if (s != segments.first())
                                segments.append(s);
                        for (const QString& segment : segments) {
                            const QVariantList& records = slider->videos().value(segment);
                            for (qsizetype i = 0; i < records.size(); ++i) {
                                if (records[i].metaType() != QMetaType::fromType<VEXOEpisode>())
                                    continue;
                                const VEXOEpisode e = records[i].value<VEXOEpisode>();
                                if (e.gatedContent() != 0 || e.duration() <= kPreRollMinSeconds)
                                    continue;
                                if (segment != slider->currentSegment())
                                    slider->changeSegment(segment);
                                const auto thumbs = slider->episodeThumbnailViews(segment);
                                if (i < thumbs.size()) {
                                    slider->thumbnailTouched(thumbs.at(i));
                                    return;
                                }
                            }
                        }
                        const auto thumbs = slider->episodeThumbnailViews(slider->currentSegment());
                        if (!thumbs.isEmpty())
                            slider->thumbnailTouched(thumbs.first());
                    },
                    episodePageSettled});
    m_stops.append({QStringLiteral("video-page-funders"),
                    [] {
                        if (EpisodeViewController* page = episodePage();
                            page && page->episodeView()->fundingButton()->isVisible())
                            page->episodeView()->fundingButton()->click();
                    },
                    [] {
                        EpisodeViewController* page = episodePage();
                        return episodePageSettled() && !page->episodeView()->fundingView()->isLoading();
                    }});
    m_stops.append({QStringLiteral("video-page-share"),
                    [] {
                        if (EpisodeViewController* page = episodePage()) {
                            if (page->episodeView()->isFundingViewVisible())
                                page->episodeView()->fundingDoneButton()->click();
                            page->episodeView()->shareButton()->click();
                        }
                    },
                    [] {
                        return episodePageSettled() &&
                               ContainerViewController::sharedInstance()->shareActionSheet();
                    }});
    // The video of the page played as a viewer would: the item image touched, the pre-roll with
    // its countdown, the content with captions turned on and the controls called up by a touch.
    m_stops.append({QStringLiteral("player-ad"),
                    [] {
                        if (zrp::ui::ActionSheet* sheet =
                                ContainerViewController::sharedInstance()->shareActionSheet())
                            sheet->dismissWithClickedButtonIndex(-1, false);
                        EpisodeViewController* page = episodePage();
                        if (!page)
                            return;
                        QWidget* image = page->episodeView()->itemImage();
                        const QPointF at = QRectF(image->rect()).center();
                        QMouseEvent press(QEvent::MouseButtonPress, at, image->mapToGlobal(at),
                                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
                        QMouseEvent release(QEvent::MouseButtonRelease, at, image->mapToGlobal(at),
                                            Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
                        QCoreApplication::sendEvent(image, &press);
                        QCoreApplication::sendEvent(image, &release);
                    },
                    [] {
                        // A couple of seconds into the ad, so that the countdown has counted.
                        zrp::ZRPVideoPlayer* engine = playerEngine();
                        return engine && engine->isPlayingAd() && playerScreen()->adsOverlay()->isVisible() &&
                               platformTime() >= 2;
                    },
                    playerFailure, closePlayer, false});
    m_stops.append({QStringLiteral("player-captions"),
                    {},
                    [] {
                        zrp::ZRPVideoPlayerViewController* screen = playerScreen();
                        if (!screen || !contentPlaying())
                            return false;
                        // The viewer turns captions on once the content plays.
                        if (!screen->playbackData()->isCCEnabled())
                            screen->setCCEnabled(true);
                        // The controls called up by a touch, as a viewer would to find the
                        // caption button; one frame shows both. A second in: the stream's first
                        // cue is not waited for, as the fixture's content is short.
                        if (screen->isControlsHidden())
                            screen->viewTapped(screen->view()->rect().center());
                        return screen->playbackData()->isCCEnabled() && !screen->isControlsHidden() &&
                               !screen->playBackController()->isAnimating() && platformTime() >= 1;
                    },
                    playerFailure,
                    closePlayer,
                    false});
    // The viewer stops: the page again, the place in the video kept.
    m_stops.append({QStringLiteral("player-stopped"),
                    [] {
                        if (zrp::ZRPVideoPlayerViewController* screen = playerScreen())
                            screen->stopByViewer();
                    },
                    [] {
                        EpisodeViewController* page = episodePage();
                        return page && !page->isVideoPlayerPresented() &&
                               zrp::ui::AlertView::visibleAlerts().isEmpty();
                    }});
    // The local station: the settings popover with the pad, a zip code, the stations, one chosen.
    m_stops.append({QStringLiteral("settings-pad"),
                    [] {
                        // The share sheet of the video page stops is still up.
                        if (zrp::ui::ActionSheet* sheet =
                                ContainerViewController::sharedInstance()->shareActionSheet())
                            sheet->dismissWithClickedButtonIndex(-1, false);
                        ContainerViewController::sharedInstance()->popupSettings(nullptr);
                        if (SettingsViewController* page = settingsPage())
                            page->searchByZip();
                    },
                    [] { return settingsPage() && settingsPage()->numpadView()->y() < 200; }});
    m_stops.append({QStringLiteral("settings-zip"),
                    [] {
                        for (int digit : {9, 7, 0, 0, 2})
                            settingsPage()->numpadPress(digit);
                    },
                    [] { return settingsPage()->numpadZip()->text().size() == 5; }});
    m_stops.append({QStringLiteral("stations"),
                    [] { settingsPage()->numpadPress(SettingsViewController::kSearchKey); },
                    [] {
                        StationsTableViewController* list = stationList();
                        return list && list->stationLogos().size() == list->stations().size();
                    }});
    m_stops.append(
        {QStringLiteral("station-chosen"),
         [] {
             if (StationsTableViewController* list = stationList())
                 list->didSelectRowAtIndexPath({0, std::min<int>(1, int(list->stations().size()) - 1)});
         },
         [] {
             ContainerViewController* hub = ContainerViewController::sharedInstance();
             return !hub->settingsPopoverController()->isPopoverVisible() &&
                    hub->stationImageView()->hasLoadedImage();
         }});
    // With a recorded position configured, the search by location too.
    if (!zrp::Config::shared().value(QStringLiteral("location.nmea_file")).isEmpty()) {
        m_stops.append(
            {QStringLiteral("located"),
             [] {
                 ContainerViewController::sharedInstance()->popupSettings(nullptr);
                 if (auto* nav = qobject_cast<zrp::ui::NavigationController*>(
                         ContainerViewController::sharedInstance()
                             ->settingsPopoverController()
                             ->contentViewController()))
                     nav->popToRootViewControllerAnimated(false);
                 settingsPage()->searchByCurrentLocation();
             },
             [] {
                 if (!zrp::ui::AlertView::visibleAlerts().isEmpty()) {
                     std::printf("location search failed: %s\n",
                                 qPrintable(zrp::ui::AlertView::visibleAlerts().first()->message()));
                     return true;
                 }
                 if (settingsPage()->locationService() || !stationList())
                     return false;
                 static bool printed = false;
                 if (!printed)
                     std::printf("located zip %s\n",
                                 qPrintable(CachedData::sharedInstance()->selectedZip().value_or(QString())));
                 printed = true;
                 std::fflush(stdout);
                 return true;
             }});
    }
    // The TV Schedule on today, a coming airdate expanded, and a reminder set on it.
    m_stops.append({QStringLiteral("schedule-today"),
                    [] { ContainerViewController::sharedInstance()->loadSchedule(nullptr); },
                    scheduleSettled});
    m_stops.append({QStringLiteral("schedule-row-expanded"),
                    [] {
                        if (ScheduleViewController* s = schedule(); s && firstUpcomingRow() >= 0)
                            s->airdatesTableView()->tableView()->tapRowAtIndexPath({0, firstUpcomingRow()});
                    },
                    [] {
                        ScheduleViewController* s = schedule();
                        return scheduleSettled() &&
                               (firstUpcomingRow() < 0 || s->airdatesTableView()->selectedIndexPath());
                    }});
    const QString confirm = QStringLiteral("Add Reminder to your Calendar ?");
    m_stops.append({QStringLiteral("schedule-reminder-confirm"),
                    [] {
                        ScheduleViewController* s = schedule();
                        const std::optional<int> row =
                            s ? s->airdatesTableView()->selectedIndexPath() : std::nullopt;
                        if (row)
                            if (QPushButton* b = s->airdatesTableView()->cellForRow(*row)->reminderButton())
                                b->click();
                    },
                    [confirm] {
                        // Without a station (no earlier stop chose one) or a coming airdate left
                        // today there is no row to remind of.
                        ScheduleViewController* s = schedule();
                        return !CachedData::sharedInstance()->selectedFeed() || alertTitled(confirm) ||
                               (s && !s->airdatesTableView()->selectedIndexPath());
                    }});
    m_stops.append({QStringLiteral("schedule-reminder-set"),
                    [confirm] {
                        if (zrp::ui::AlertView* a = alertTitled(confirm))
                            a->clickButtonAtIndex(1);
                    },
                    [] {
                        ScheduleViewController* s = schedule();
                        const std::optional<int> row =
                            s ? s->airdatesTableView()->selectedIndexPath() : std::nullopt;
                        return !CachedData::sharedInstance()->selectedFeed() || (s && !row) ||
                               (row && ScheduleEventsManager::sharedInstance()->isEventAdded(
                                           s->airdatesTableView()->airdates().at(*row)));
                    }});
}

void Tour::start()
{
    if (!QDir().mkpath(m_dir)) {
        std::fprintf(stderr, "zrp-tablet: cannot create the tour folder %s\n", qPrintable(m_dir));
        emit finished(1);
        return;
    }
    // Tour timing is wall-clock measurement, so it uses a plain timer and not the product clock.
    m_timer = new QTimer(this);
    m_timer->setInterval(kPollMs);
    connect(m_timer, &QTimer::timeout, this, &Tour::poll);
    next();
}

void Tour::next()
{
    ++m_index;
    if (m_index >= m_stops.size()) {
        m_timer->stop();
        std::printf("tour screenshots in %s\n", qPrintable(QDir(m_dir).absolutePath()));
        std::fflush(stdout);
        // A failed stop was reported when it failed; the tour still ran to its end.
        if (m_failed)
            std::printf("tour finished with failed stops (see the messages above)\n");
        emit finished(0);
        return;
    }
    const Stop& stop = m_stops[m_index];
    m_openedAt = stop.open ? m_launch.elapsed() : 0;
    if (stop.open)
        stop.open();
    m_quietPolls = 0;
    m_timer->start();
}

void Tour::poll()
{
    const Stop& stop = m_stops[m_index];
    // Complete: the screen has its data and no image is still on its way (two quiet polls in
    // a row, so that a request started by the last answer is seen).
    if (const QString failure = stop.failure ? stop.failure() : QString(); !failure.isEmpty()) {
        // Reported, pictured and left: the stops that need the same screen are skipped.
        m_timer->stop();
        std::fprintf(stderr, "zrp-tablet: the %s screen failed: %s\n", qPrintable(stop.name),
                     qPrintable(failure));
        save(stop.name);
        m_failed = true;
        const QString group = stop.name.section(QLatin1Char('-'), 0, 0);
        if (stop.recover)
            stop.recover();
        while (m_index + 1 < m_stops.size() && m_stops[m_index + 1].failure &&
               m_stops[m_index + 1].name.section(QLatin1Char('-'), 0, 0) == group)
            ++m_index;
        next();
        return;
    }
    const bool ready =
        stop.complete() && (!stop.waitsForNetwork || zrp::HttpClient::shared().requestsInFlight() == 0);
    m_quietPolls = ready ? m_quietPolls + 1 : 0;
    if (m_quietPolls < 2) {
        if (m_launch.elapsed() - m_openedAt > kGiveUpMs) {
            m_timer->stop();
            std::fprintf(stderr, "zrp-tablet: the %s screen did not complete within %lld s\n",
                         qPrintable(stop.name), kGiveUpMs / 1000);
            save(stop.name);
            emit finished(1);
        }
        return;
    }
    m_timer->stop();
    const qint64 ms = m_launch.elapsed() - m_openedAt - kPollMs;
    std::printf("screen %s complete in %lld ms\n", qPrintable(stop.name), std::max<qint64>(0, ms));
    std::fflush(stdout);
    if (!save(stop.name)) {
        emit finished(1);
        return;
    }
    next();
}

bool Tour::save(const QString& name)
{
    QWidget* window = ContainerViewController::sharedInstance()->view()->window();
    const QString file =
        QDir(m_dir).filePath(QStringLiteral("%1-%2.png").arg(m_index + 1, 2, 10, QLatin1Char('0')).arg(name));
    if (!window->grab().save(file)) {
        std::fprintf(stderr, "zrp-tablet: cannot write %s\n", qPrintable(file));
        return false;
    }
    return true;
}
