#include "Tour.h"

#include "ContainerViewController.h"
#include "TabBarViewiPad.h"
#include "browse/EpisodeView.h"
#include "browse/EpisodeViewController.h"
#include "browse/FeaturedViewController.h"
#include "browse/ProgramListViewController.h"
#include "browse/SearchTextField.h"
#include "browse/SegmentedEpisodeSliderView.h"
#include "net/HttpClient.h"

#include <QCoreApplication>
#include <QDir>
#include <QKeyEvent>
#include <QPushButton>
#include <QTimer>
#include <cstdio>

namespace {
constexpr int kPollMs = 20;
constexpr qint64 kGiveUpMs = 60000;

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
} // namespace

Tour::Tour(const QString& directory, const QElapsedTimer& sinceLaunch, QObject* parent)
    : QObject(parent), m_dir(directory), m_launch(sinceLaunch)
{
    m_stops.append({QStringLiteral("spotlight"), {}, [] {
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
    const bool ready = stop.complete() && zrp::HttpClient::shared().requestsInFlight() == 0;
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
