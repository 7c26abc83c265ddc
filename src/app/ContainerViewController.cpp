/*
 * Builds and drives the hub window: a top bar and a section navigation bar sit over one section
 * area, where at most one section screen (spotlight, program list, schedule or an episode page) is
 * active at a time. sharedInstance() creates one process-wide instance on first use. loadView()
 * builds the widgets, viewDidLoad() starts the first load or an offline alert, and cleanupViews()
 * tears everything down and resets every widget pointer. Every section switch goes through
 * loadSection(), which retires the old screen at once and shows the new one on a later run-loop
 * turn in finishLoadSection(). Load failures, connectivity changes and push requests set small
 * marks (retry timer, reload target, failed flags) that reconnection, alerts and the splash read
 * later. Popovers, share and buy sheets, the web panel and the splash also hang off this object,
 * and section switches and the splash close them.
 */
#include "ContainerViewController.h"

#include "UnavailableViewController.h"
#include "analytics/AnalyticsTracker.h"
#include "browse/BuyActionSheet.h"
#include "browse/ClockAnimation.h"
#include "browse/EpisodeViewController.h"
#include "browse/FeaturedViewController.h"
#include "browse/ProgramListViewController.h"
#include "catalog/VEXOEpisode.h"
#include "catalog/VEXOProgram.h"
#include "core/Config.h"
#include "core/NotificationCenter.h"
#include "core/RunLoop.h"
#include "net/Reachability.h"
#include "push/PushRegistrar.h"
#include "schedule/CachedData.h"
#include "schedule/screens/ScheduleViewController.h"
#include "schedule/ui/SettingsViewController.h"
#include "schedule/ui/StationsTableViewController.h"
#include "social/ShareKit.h"
#include "ui/ActionSheet.h"
#include "ui/AlertView.h"
#include "ui/Kit.h"
#include "ui/LoadingOverlay.h"
#include "ui/NavigationController.h"
#include "ui/PopoverController.h"
#include "ui/RemoteImageView.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

using namespace zrp;
using namespace zrp::ui;

namespace {

// A function-local static, so that sharedInstance, resetSharedInstance and the destructor all read
// and write the same slot.
ContainerViewController*& instanceRef()
{
    static ContainerViewController* instance = nullptr;
    return instance;
}

const QString kConnectionTitle = QStringLiteral("Connection Issue");
const QString kConnectionMessage =
    QStringLiteral("Couldn't connect to the Internet, please check your connection and retry.");
const QString kLoadFailedTitle =
    QStringLiteral("There is a problem connecting to ZRP. \nPlease try again after a bit.");

void pageView(const QString& path)
{
    AnalyticsTracker::sharedInstance()->trackPageview(path);
}

// The checkable flag marks the section tabs and is also passed on to Theme::font. Both dimensions
// get at least the minimum touch target.
QPushButton* barButton(const QString& text, const QString& name, QWidget* parent, bool checkable = false)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setAccessibleName(text);
    b->setCheckable(checkable);
    b->setMinimumSize(Theme::minimumTouchTarget, Theme::minimumTouchTarget);
    b->setFont(Theme::font(15, checkable));
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

} // namespace

// Created on first use and kept until resetSharedInstance or its own destruction; callers never
// own it.
ContainerViewController* ContainerViewController::sharedInstance()
{
    if (!instanceRef())
        instanceRef() = new ContainerViewController();
    return instanceRef();
}

// The destructor already clears the slot. The explicit reset also covers the case where no
// instance exists, since deleting a null pointer does nothing.
void ContainerViewController::resetSharedInstance()
{
    delete instanceRef();
    instanceRef() = nullptr;
}

ContainerViewController::ContainerViewController()
{
    setObjectName(QStringLiteral("ContainerViewController"));
    // Every share made through the hub's sheet is recorded once the service has the item.
    connect(ShareKit::sharedInstance(), &ShareKit::didShare, this,
            [](const ShareItem& item, const QString& service) {
                // shareEventAction gives an empty action for an unknown type or service, and the
                // event is still recorded with that empty action.
                AnalyticsTracker::sharedInstance()->trackEvent(
                    QStringLiteral("share"),
                    shareEventAction(item.customValue(QStringLiteral("shareTypeEvent")), service),
                    item.customValue(QStringLiteral("shareDetailEvent")), -1);
            });
}

// The slot is cleared only while it still points here, so destroying some other instance never
// leaves the shared pointer empty.
ContainerViewController::~ContainerViewController()
{
    cleanupViews();
    if (instanceRef() == this)
        instanceRef() = nullptr;
}

// When an override is set, it takes the place of the shared Reachability. Every connectivity check
// and status hookup in this class goes through this method.
Reachability* ContainerViewController::reachability() const
{
    return m_reachabilityOverride ? m_reachabilityOverride.data() : Reachability::shared();
}

bool ContainerViewController::isConnectedToInternet() const
{
    return reachability()->isReachable();
}

// ---- the view --------------------------------------------------------------------------------

QWidget* ContainerViewController::loadView()
{
    // Widgets only: no content loads here, because viewDidLoad starts that. 1024 by 768 is only
    // the starting size, and the section view takes whatever height the bars leave.
    auto* root = new QWidget();
    root->setObjectName(QStringLiteral("ContainerView"));
    root->resize(1024, 768);
    root->setAutoFillBackground(true);
    QPalette pal = root->palette();
    pal.setColor(QPalette::Window, Theme::background);
    pal.setColor(QPalette::WindowText, Theme::text);
    root->setPalette(pal);
    root->setStyleSheet(Theme::styleSheet());

    auto* column = new QVBoxLayout(root);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Top bar: station logo, wordmark; support, info and settings at the right.
    m_topView = new QWidget(root);
    m_topView->setObjectName(QStringLiteral("TopView"));
    m_topView->setFixedHeight(56);
    m_topView->setAttribute(Qt::WA_StyledBackground, true);
    m_topView->setStyleSheet(
        QStringLiteral("#TopView { background-color: #0b0c0e; border-bottom: 1px solid %1; }")
            .arg(Theme::separator.name()));
    auto* top = new QHBoxLayout(m_topView);
    top->setContentsMargins(12, 6, 12, 6);
    m_stationButton = new QPushButton(m_topView);
    m_stationButton->setObjectName(QStringLiteral("StationButton"));
    m_stationButton->setAccessibleName(tr("Local station"));
    m_stationButton->setFixedSize(76, Theme::minimumTouchTarget);
    // No face of its own (the logo is the button), but hover and the keyboard's focus still show.
    m_stationButton->setStyleSheet(
        QStringLiteral("QPushButton { background: transparent; border: 2px solid transparent; padding: 0; }"
                       "QPushButton:hover { background-color: %1; }"
                       "QPushButton:focus { border-color: %2; }")
            .arg(Theme::hover.name(), Theme::accent.name()));
    m_stationImage = new RemoteImageView(m_stationButton);
    // The logo is inset 4 px on each side of the 76 px button (4 + 68 + 4 = 76), which leaves room
    // for the 2 px focus border.
    m_stationImage->setGeometry(4, 4, 68, 35);
    // Clicks pass through the logo to the button underneath, so a touch on the logo still counts.
    m_stationImage->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The logo opens the same settings popover as the Settings button and anchors it at that
    // button, so both touches show it in the same place.
    connect(m_stationButton, &QPushButton::clicked, this, [this] { popupSettings(m_settingsButton); });
    top->addWidget(m_stationButton);
    auto* wordmark = new QLabel(QStringLiteral("ZRP"), m_topView);
    wordmark->setObjectName(QStringLiteral("Wordmark"));
    wordmark->setFont(Theme::font(26, true));
    wordmark->setStyleSheet(QStringLiteral("color: %1; letter-spacing: 3px;").arg(Theme::text.name()));
    top->addSpacing(12);
    top->addWidget(wordmark);
    top->addStretch(1);
    m_supportButton = barButton(tr("Support ZRP"), QStringLiteral("SupportButton"), m_topView);
    m_infoButton = barButton(tr("Info"), QStringLiteral("InfoButton"), m_topView);
    m_settingsButton = barButton(tr("Settings"), QStringLiteral("SettingsButton"), m_topView);
    connect(m_supportButton, &QPushButton::clicked, this, [this] { supportZRP(); });
    connect(m_infoButton, &QPushButton::clicked, this, [this] { popupInfo(m_infoButton); });
    connect(m_settingsButton, &QPushButton::clicked, this, [this] { popupSettings(m_settingsButton); });
    top->addWidget(m_supportButton);
    top->addWidget(m_infoButton);
    top->addWidget(m_settingsButton);
    column->addWidget(m_topView);

    // Navigation bar: the three sections, the section title, favorites and profile.
    m_navigationView = new QWidget(root);
    m_navigationView->setObjectName(QStringLiteral("NavigationView"));
    m_navigationView->setFixedHeight(56);
    m_navigationView->setAttribute(Qt::WA_StyledBackground, true);
    m_navigationView->setStyleSheet(
        QStringLiteral("#NavigationView { background-color: %1; border-bottom: 1px solid %2; }")
            .arg(Theme::surface.name(), Theme::separator.name()));
    auto* nav = new QHBoxLayout(m_navigationView);
    nav->setContentsMargins(12, 6, 12, 6);
    nav->setSpacing(6);
    // Spotlight, Programs and TV Schedule are checkable tabs that setSectionButtons keeps in step.
    // Search is not checkable: it opens the program list with searching on and marks the Programs
    // tab.
    m_featuredButton = barButton(tr("Spotlight"), QStringLiteral("FeaturedButton"), m_navigationView, true);
    m_programsButton = barButton(tr("Programs"), QStringLiteral("ProgramsButton"), m_navigationView, true);
    m_searchButton = barButton(tr("Search"), QStringLiteral("SearchButton"), m_navigationView);
    m_scheduleButton = barButton(tr("TV Schedule"), QStringLiteral("ScheduleButton"), m_navigationView, true);
    connect(m_featuredButton, &QPushButton::clicked, this, [this] { loadFeatured(); });
    connect(m_programsButton, &QPushButton::clicked, this, [this] { popupPrograms(); });
    connect(m_searchButton, &QPushButton::clicked, this, [this] { searchProgramsAction(); });
    connect(m_scheduleButton, &QPushButton::clicked, this, [this] { loadSchedule(m_scheduleButton); });
    nav->addWidget(m_featuredButton);
    nav->addWidget(m_programsButton);
    nav->addWidget(m_searchButton);
    nav->addWidget(m_scheduleButton);
    m_sectionLabel = new QLabel(m_navigationView);
    m_sectionLabel->setObjectName(QStringLiteral("SectionLabel"));
    m_sectionLabel->setFont(Theme::font(20, true));
    m_sectionLabel->setAlignment(Qt::AlignCenter);
    m_sectionLabel->setMinimumWidth(100);
    // Stretch 1 gives the title all the leftover width, so it stays centred between the two button
    // groups.
    nav->addWidget(m_sectionLabel, 1);
    m_favoritesButton = barButton(tr("Favorites"), QStringLiteral("FavoritesButton"), m_navigationView);
    m_profileButton = barButton(tr("Profile"), QStringLiteral("ProfileButton"), m_navigationView);
    connect(m_favoritesButton, &QPushButton::clicked, this, [this] { popupFavorites(m_favoritesButton); });
    connect(m_profileButton, &QPushButton::clicked, this, [this] { popupProfile(m_profileButton); });
    nav->addWidget(m_favoritesButton);
    nav->addWidget(m_profileButton);
    column->addWidget(m_navigationView);

    m_sectionView = new QWidget(root);
    m_sectionView->setObjectName(QStringLiteral("SectionView"));
    auto* sectionLayout = new QVBoxLayout(m_sectionView);
    sectionLayout->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_sectionView, 1);

    // Everything a finger can reach, a keyboard can too.
    const struct
    {
        const char* keys;
        QPushButton* button;
    } shortcuts[] = {{"Alt+1", m_featuredButton}, {"Alt+2", m_programsButton},  {"Alt+3", m_scheduleButton},
                     {"Ctrl+F", m_searchButton},  {"Alt+F", m_favoritesButton}, {"Alt+P", m_profileButton},
                     {"Alt+I", m_infoButton},     {"Alt+S", m_settingsButton}};
    // Each shortcut clicks its button instead of calling the slot, so the same rules apply. The
    // chosen section's tab is disabled, and its shortcut then does nothing.
    for (const auto& s : shortcuts) {
        auto* sc = new QShortcut(QKeySequence(QString::fromLatin1(s.keys)), root);
        QPushButton* b = s.button;
        // The button is the context object, so the connection goes away together with the button.
        connect(sc, &QShortcut::activated, b, [this, b] {
            // A web page over the hub keeps the keys to itself.
            if (b->isEnabled() && !modalViewController())
                b->click();
        });
    }
    return root;
}

// The load sequence.
void ContainerViewController::viewDidLoad()
{
    // The push client lives as long as this view; cleanupViews deletes it.
    m_pushClient = new PushClient(this);
    m_pushClient->setDelegate(this);
    updateStationImage();
    m_loadingView = new LoadingOverlay(view(), QStringLiteral("Loading"));

    // When launched offline, no section loads and nothing watches the connection yet. The tag-2
    // alert leads to openAfterOfflineLaunch, which does both once Retry finds a connection.
    if (isConnectedToInternet()) {
        loadFeatured();
        // The mark stops openAfterOfflineLaunch from connecting a second time and tells
        // cleanupViews whether there is anything to disconnect.
        m_observing = true;
        connect(reachability(), &Reachability::statusChanged, this, [this] { connectivityChanged(); });
        NotificationCenter::defaultCenter().addObserver(
            this, QStringLiteral("UpdateStationImage"),
            [this](const Notification&) { updateStationImage(); });
    } else {
        showConnectionAlert(2);
    }
}

// ---- sections --------------------------------------------------------------------------------

void ContainerViewController::setSectionButtons(QPushButton* chosen)
{
    // The chosen tab is checked and disabled, so a second touch cannot reload it. Passing nullptr
    // (an episode or program page) unchecks and enables all three tabs.
    for (QPushButton* b : {m_featuredButton, m_programsButton, m_scheduleButton}) {
        b->setChecked(b == chosen);
        b->setEnabled(b != chosen);
    }
}

void ContainerViewController::loadSection(SectionViewController* section)
{
    // A failure panel belongs to the screen being replaced, so it is removed first.
    delete m_loadFailedPanel.data();
    m_loadFailedPanel = nullptr;
    for (PopoverController* p : {m_favoritesPopover, m_infoPopover, m_settingsPopover, m_profilePopover})
        if (p && p->isPopoverVisible())
            p->dismissPopoverAnimated(true);
    // The old screen gets its disappear calls in order, then is unloaded and deleted later rather
    // than now. The switch may be running inside one of that screen's own callbacks.
    if (m_active) {
        SectionViewController* old = m_active;
        old->willDisappear(false);
        if (old->isViewLoaded())
            old->view()->hide();
        old->didDisappear(false);
        old->unloadView();
        m_active = nullptr;
        old->deleteLater();
    }
    // A retry alert still pending for the old screen is cancelled, so a failure reported before
    // the switch never raises an alert over the new screen.
    if (m_communicationFailedTimer) {
        m_communicationFailedTimer->invalidate();
        m_communicationFailedTimer.reset();
    }
    // Two switches in one turn (the launch's Spotlight, then a link or a quick touch): only the
    // last one is shown; the earlier one would otherwise stay on screen under it, never removed.
    if (m_pendingSection && m_pendingSection != section)
        m_pendingSection->deleteLater();
    // Parenting now means the new screen is freed together with this controller even if it is
    // never shown.
    section->setParent(this);
    m_pendingSection = section;
    // The guarded pointer lets the posted step check that the screen still exists and is still the
    // latest request. A superseded switch fails the second check and does nothing.
    QPointer<SectionViewController> s(section);
    // Finished on the next turn, so a switch asked from inside another screen's callback
    // completes after that callback returns.
    RunLoop::post(
        [this, s] {
            if (s && s == m_pendingSection) {
                m_pendingSection = nullptr;
                finishLoadSection(s);
            }
        },
        this);
}

void ContainerViewController::finishLoadSection(SectionViewController* section)
{
    // Without a loaded view, the new screen stays only as a child of this controller and never
    // becomes active.
    if (!isViewLoaded())
        return;
    m_active = section;
    section->willAppear(false);
    QWidget* v = section->view();
    v->setParent(m_sectionView);
    m_sectionView->layout()->addWidget(v);
    v->show();
    // The label shows at most 320 px of the title; the accessible name keeps the full text.
    m_sectionLabel->setText(elided(section->sectionTitle(), m_sectionLabel->font(), 320));
    m_sectionLabel->setAccessibleName(section->sectionTitle());
    section->didAppear(false);
}

void ContainerViewController::loadFeatured()
{
    pageView(QStringLiteral("/spotlight"));
    if (m_loadingView)
        m_loadingView->hide(false);
    setSectionButtons(m_featuredButton);
    loadSection(new FeaturedViewController());
    // Of the section loads, only Spotlight asks the tracker to send its queued events at once.
    AnalyticsTracker::sharedInstance()->dispatch();
}

void ContainerViewController::popupPrograms()
{
    loadProgramList(false);
}

void ContainerViewController::searchProgramsAction()
{
    loadProgramList(true);
}

// Both Programs and Search reach this method, and both mark the Programs tab; only the search flag
// differs.
void ContainerViewController::loadProgramList(bool searchEnabled)
{
    pageView(QStringLiteral("/program_list"));
    if (m_loadingView)
        m_loadingView->hide(false);
    setSectionButtons(m_programsButton);
    // No station can be chosen in this version, so the list opens without one.
    loadSection(new ProgramListViewController(searchEnabled));
}

// sender is null when reloadSection retries the schedule. A retry therefore never opens the
// settings; only a touch does.
void ContainerViewController::loadSchedule(QObject* sender)
{
    pageView(QStringLiteral("/schedule/ask_location"));
    if (m_loadingView)
        m_loadingView->hide(false);
    setSectionButtons(m_scheduleButton);
    loadSection(new ScheduleViewController());
    // Without a feed there is nothing to show: a touch on the section asks for a station.
    if (!CachedData::sharedInstance()->selectedFeed() && sender)
        popupSettings(m_settingsButton);
}

void ContainerViewController::loadProgram(const VEXOProgram& program)
{
    pageView(QStringLiteral("%1/%2").arg(QStringLiteral("/program_page"), program.title()));
    if (m_loadingView)
        m_loadingView->hide(false);
    setSectionButtons(nullptr);
    // The info popover stays open here. It is closed only when the same program is already shown
    // (in programIsAlreadyDisplayed).
    for (PopoverController* p : {m_favoritesPopover, m_settingsPopover, m_profilePopover})
        if (p && p->isPopoverVisible())
            p->dismissPopoverAnimated(true);
    // m_retrying forces a new page even when this program is already on show; see reloadSection.
    if (!m_retrying && programIsAlreadyDisplayed(program))
        return;
    loadSection(new EpisodeViewController(program));
}

void ContainerViewController::loadEpisode(const VEXOEpisode& episode)
{
    const QString programTitle = episode.program() ? episode.program()->title() : QString();
    // The path is /episode/<program title>/<episode title>, with a missing part left empty. For
    // example, an episode with no program and the title "T" gives "/episode//T".
    pageView(QStringLiteral("%1/%2/%3")
                 .arg(QStringLiteral("/episode"), programTitle, episode.title().value_or(QString())));
    if (m_loadingView)
        m_loadingView->hide(false);
    setSectionButtons(nullptr);
    for (PopoverController* p : {m_favoritesPopover, m_profilePopover})
        if (p && p->isPopoverVisible())
            p->dismissPopoverAnimated(true);
    if (!m_retrying && episodeIsAlreadyDisplayed(episode))
        return;
    // The already-shown check has already run synchronously, so it does not matter that
    // reloadSection has reset m_retrying by the time this posted step runs. loadSection then waits
    // one more turn before the page appears.
    RunLoop::post([this, episode] { loadSection(new EpisodeViewController(episode)); }, this);
}

namespace {
// The program of what an episode page shows, by its id; empty when it has none.
QString shownProgramId(SectionViewController* page)
{
    // Only episode-kind screens count. Anything else yields an empty id, and empty never matches,
    // because callers reject empty ids first.
    if (!page || page->kind() != SectionViewController::Kind::Episode)
        return QString();
    // The episode's program id comes first. A page whose episode has no program id falls back to
    // the page's own program.
    if (const std::optional<VEXOEpisode> e = page->pageEpisode();
        e && e->program() && e->program()->programId())
        return *e->program()->programId();
    if (const std::optional<VEXOProgram> p = page->pageProgram(); p && p->programId())
        return *p->programId();
    return QString();
}
} // namespace

// Updates the shown episode page in place when it already belongs to this program: the info
// popover closes, the pending failure timer is dropped and the new data is handed over. Returns
// false whenever a new page is needed.
bool ContainerViewController::programIsAlreadyDisplayed(const VEXOProgram& program)
{
    auto* page = qobject_cast<EpisodeViewController*>(m_active.data());
    const QString id = program.programId().value_or(QString());
    // Two programs without an id are not known to be the same one.
    if (!page || id.isEmpty() || shownProgramId(page) != id)
        return false;
    if (m_infoPopover && m_infoPopover->isPopoverVisible())
        m_infoPopover->dismissPopoverAnimated(true);
    if (m_communicationFailedTimer) {
        m_communicationFailedTimer->invalidate();
        m_communicationFailedTimer.reset();
    }
    page->setProgramData(program);
    return true;
}

// Same test as for programs, matched on the episode's program id. It also closes the settings
// popover and picks the episode's category before setting its data.
bool ContainerViewController::episodeIsAlreadyDisplayed(const VEXOEpisode& episode)
{
    auto* page = qobject_cast<EpisodeViewController*>(m_active.data());
    const QString id = episode.program() ? episode.program()->programId().value_or(QString()) : QString();
    if (!page || id.isEmpty() || shownProgramId(page) != id)
        return false;
    for (PopoverController* p : {m_infoPopover, m_settingsPopover})
        if (p && p->isPopoverVisible())
            p->dismissPopoverAnimated(true);
    if (m_communicationFailedTimer) {
        m_communicationFailedTimer->invalidate();
        m_communicationFailedTimer.reset();
    }
    page->selectCategoryForEpisode(episode);
    page->setEpisodeData(episode);
    return true;
}

// ---- failure and reload ----------------------------------------------------------------------

void ContainerViewController::loadFailed(SectionViewController* section)
{
    // The first failure starts a 3 s timer and remembers its screen. Later failures are dropped
    // until the alert closes, or until a switch or an in-place update cancels the timer.
    if (m_communicationFailedTimer)
        return; // absorbed: one alert for a burst of failures
    m_reloadObject = section;
    m_communicationFailedTimer = Timer::scheduled(
        3000, false, [this] { showLoadFailedAlert(); }, this);
}

void ContainerViewController::showLoadFailedAlert()
{
    auto* alert =
        new AlertView(kLoadFailedTitle, QString(), QStringLiteral("Cancel"), {QStringLiteral("Retry")});
    // Whatever closes the alert (a button, or the splash when the app leaves the screen) ends
    // this failure, so the next one is reported again.
    connect(alert, &AlertView::didDismissWithButtonIndex, this, [this](int index) {
        // The target is read before the marks are cleared. If the target is null, for example
        // because cleanupViews cleared it, nothing else happens.
        QPointer<SectionViewController> reload = m_reloadObject;
        m_communicationFailedTimer.reset();
        m_reloadObject = nullptr;
        if (!reload)
            return;
        // Index 1 is Retry, since Cancel is 0. Any other index, including the -1 the splash uses,
        // only shows the panel, and only when the failed screen is still the active one.
        if (index == 1)
            reloadSection(reload);
        else if (reload == m_active)
            showLoadFailedPanel(); // not retried now: the screen says so and offers it later
    });
    alert->show();
}

void ContainerViewController::reloadSection(SectionViewController* reload)
{
    // Each kind reloads through its normal entry point, so page views and tab states match a
    // touch. Kinds not listed are ignored.
    switch (reload->kind()) {
    case SectionViewController::Kind::Featured:
        loadFeatured();
        break;
    case SectionViewController::Kind::ProgramList:
        loadProgramList(false);
        break;
    case SectionViewController::Kind::Schedule:
        loadSchedule(nullptr);
        break;
    case SectionViewController::Kind::Episode:
        // The failed page is still the one on show: handing it its own item again would ask
        // for nothing, so a new page is opened.
        m_retrying = true;
        // The episode is preferred; the program is used only when the page has no episode.
        if (const std::optional<VEXOEpisode> e = reload->pageEpisode())
            loadEpisode(*e);
        else if (const std::optional<VEXOProgram> p = reload->pageProgram())
            loadProgram(*p);
        m_retrying = false;
        break;
    default:
        break;
    }
}

// A screen left without its data shows why, and a way to try again, in place of a blank page.
void ContainerViewController::showLoadFailedPanel()
{
    // At most one panel exists, and only over an active screen.
    if (!m_active || !m_sectionView || m_loadFailedPanel)
        return;
    auto* panel = new QWidget(m_sectionView);
    panel->setObjectName(QStringLiteral("LoadFailedPanel"));
    auto* column = new QVBoxLayout(panel);
    column->setAlignment(Qt::AlignCenter);
    column->setSpacing(16);
    auto* text = new QLabel(tr("There is a problem connecting to ZRP."), panel);
    text->setObjectName(QStringLiteral("LoadFailedText"));
    text->setFont(Theme::font(17));
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignCenter);
    text->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::secondaryText.name()));
    auto* retry = barButton(tr("Retry"), QStringLiteral("LoadFailedRetryButton"), panel);
    retry->setMinimumWidth(120);
    connect(retry, &QPushButton::clicked, this, [this] {
        if (m_active)
            reloadSection(m_active);
    });
    column->addWidget(text, 0, Qt::AlignHCenter);
    column->addWidget(retry, 0, Qt::AlignHCenter);
    // The screen's view is hidden, not removed. A retry replaces the whole screen through
    // loadSection, which deletes the panel first.
    if (m_active->isViewLoaded())
        m_active->view()->hide();
    m_sectionView->layout()->addWidget(panel);
    panel->show();
    m_loadFailedPanel = panel;
    // Focus moves to Retry only while no alert is up, so it is never taken away from an open
    // alert.
    if (AlertView::visibleAlerts().isEmpty())
        retry->setFocus(Qt::OtherFocusReason);
}

// ---- connectivity ----------------------------------------------------------------------------

void ContainerViewController::showConnectionAlert(int tag)
{
    // Tag 1 marks a connection lost while the app runs, and tag 2 marks an offline launch. Only
    // tag 2 opens Spotlight once Retry finds a connection.
    auto* alert = new AlertView(kConnectionTitle, kConnectionMessage, QStringLiteral("Cancel"),
                                {QStringLiteral("Retry")}, this);
    alert->setTag(tag);
    // While this is set, connectivityChanged raises no second alert.
    m_reachabilityAlert = alert;
    connect(alert, &AlertView::clickedButtonAtIndex, this, [this, alert](int index) {
        if (index != 1)
            return; // "Cancel": remembered, so no further alert until a later "Retry" succeeds
        // Retry while still offline shows the same alert again instead of creating a new one.
        if (!isConnectedToInternet()) {
            alert->show();
            return;
        }
        const int t = alert->tag();
        m_reachabilityAlert = nullptr;
        alert->deleteLater();
        if (t == 2)
            openAfterOfflineLaunch();
    });
    // Closed without a button (the splash closes every alert): forgotten, so a later loss of the
    // connection alerts again. The hub launched offline has nothing on show; it asks again when
    // the splash goes.
    connect(alert, &AlertView::didDismissWithButtonIndex, this, [this, alert](int index) {
        // Only a close with a negative index of the current alert is handled here. Button presses
        // were already handled by clickedButtonAtIndex.
        if (index >= 0 || m_reachabilityAlert != alert)
            return;
        m_reachabilityAlert = nullptr;
        // Lets hideSplashImage ask again after an offline-launch alert was closed by the splash.
        m_offlineLaunchAlertClosed = alert->tag() == 2;
        alert->deleteLater();
    });
    QPointer<AlertView> a(alert);
    // Shown on the next turn. The guard covers the case where the alert is deleted before then,
    // for example by cleanupViews.
    RunLoop::post(
        [a] {
            if (a)
                a->show();
        },
        this);
}

void ContainerViewController::openAfterOfflineLaunch()
{
    loadFeatured();
    // Launched offline: watch the connection from now on, as a normal launch does.
    if (!m_observing) {
        m_observing = true;
        connect(reachability(), &Reachability::statusChanged, this, [this] { connectivityChanged(); });
    }
}

void ContainerViewController::connectivityChanged()
{
    // Alerts only on a loss with no alert already up, and never while a video player is shown.
    // Every other call, even one still offline with an alert up, goes on to retry the failed push
    // requests.
    if (!isConnectedToInternet() && !m_reachabilityAlert) {
        if (!m_videoPlayerPresented)
            showConnectionAlert(1);
        return;
    }
    if (m_registerDeviceFailed)
        PushRegistrar::sharedInstance()->registerForRemoteNotificationTypes(PushRegistrar::kAllTypes);
    if (m_getNotificationsFailed)
        getNewNotifications();
}

// ---- push messages ---------------------------------------------------------------------------

void ContainerViewController::registerDevice(const QByteArray& deviceToken)
{
    // Only one registration is in flight at a time. A token that arrives during one is dropped,
    // not queued.
    if (m_registeringDevice)
        return;
    if (!m_pushClient) {
        // No view yet (or torn down): asked again when the connection next changes.
        m_registerDeviceFailed = true;
        return;
    }
    m_registeringDevice = true;
    m_pushClient->registerDevice(deviceToken);
}

void ContainerViewController::registerDeviceSucceeded()
{
    m_registeringDevice = false;
    m_registerDeviceFailed = false;
}

void ContainerViewController::registerDeviceFailed(const Error&)
{
    m_registeringDevice = false;
    m_registerDeviceFailed = true;
}

void ContainerViewController::getNewNotifications()
{
    const int allowed = PushRegistrar::sharedInstance()->enabledRemoteNotificationTypes();
    // Fetches only when alert or badge types are enabled. With neither enabled, nothing is asked
    // and no failure mark is set.
    if (!(allowed & (RemoteNotificationTypeAlert | RemoteNotificationTypeBadge)))
        return;
    if (m_gettingNotifications || !m_pushClient)
        return;
    m_gettingNotifications = true;
    m_pushClient->getNewNotifications();
}

void ContainerViewController::getNewNotificationsSucceeded(const QList<PushNotification>& notifications)
{
    m_gettingNotifications = false;
    m_getNotificationsFailed = false;
    // Each notification gets its own alert; a missing text shows as empty.
    for (const PushNotification& n : notifications) {
        auto* alert = new AlertView(n.shortText.value_or(QString()), n.longText.value_or(QString()),
                                    QStringLiteral("OK"), {});
        alert->show();
    }
}

void ContainerViewController::getNewNotificationsFailed(const Error&)
{
    m_gettingNotifications = false;
    m_getNotificationsFailed = true;
}

// ---- popovers --------------------------------------------------------------------------------

void ContainerViewController::togglePopover(PopoverController*& popover,
                                            std::function<ViewController*()> make, QWidget* sender)
{
    // A second touch on the same button closes its popover. Opening one closes any other visible
    // popover, so at most one shows.
    if (popover && popover->isPopoverVisible()) {
        popover->dismissPopoverAnimated(true);
        return;
    }
    for (PopoverController* p : {m_favoritesPopover, m_profilePopover, m_infoPopover, m_settingsPopover})
        if (p && p != popover && p->isPopoverVisible())
            p->dismissPopoverAnimated(true);
    // The content is built only once per popover pointer. That is why popupSettings can pass a
    // factory that returns nullptr after building the popover itself.
    if (!popover) {
        ViewController* content = make();
        content->setParent(this);
        popover = new PopoverController(content, this);
    }
    // The navigation bar stays usable while a popover is open.
    popover->setPassthroughViews({m_navigationView});
    if (!sender)
        sender = m_navigationView;
    popover->presentPopoverFromRect(sender->rect(), sender, PopoverController::ArrowAny, true);
}

void ContainerViewController::popupFavorites(QWidget* sender)
{
    // Read before the toggle, because afterwards visibility no longer shows which way the touch
    // went. Only an opening is tracked.
    const bool opening = !(m_favoritesPopover && m_favoritesPopover->isPopoverVisible());
    togglePopover(
        m_favoritesPopover,
        [] {
            return new UnavailableViewController(tr("Favorites"),
                                                 tr("Favorite programs and your viewing history arrive in a "
                                                    "later version of the app."),
                                                 QSize(320, 480));
        },
        sender);
    if (opening) {
        AnalyticsTracker::sharedInstance()->trackEvent(
            QStringLiteral("favorites"), QStringLiteral("view_favorites_popover"), QString(), -1);
        pageView(QStringLiteral("/favorites"));
    }
}

void ContainerViewController::popupProfile(QWidget* sender)
{
    togglePopover(
        m_profilePopover,
        [] {
            return new UnavailableViewController(
                tr("Profile"), tr("Signing in and your account arrive in a later version of the app."),
                QSize(320, 480));
        },
        sender);
}

void ContainerViewController::popupProfileForExclusiveEpisode()
{
    // Signing in arrives with accounts; until then the profile panel says so.
    if (m_profilePopover && m_profilePopover->isPopoverVisible())
        return;
    popupProfile(m_profileButton);
}

void ContainerViewController::popupInfo(QWidget* sender)
{
    const bool opening = !(m_infoPopover && m_infoPopover->isPopoverVisible());
    togglePopover(
        m_infoPopover,
        [] {
            return new UnavailableViewController(
                tr("Info"), tr("About, legal and settings pages arrive in a later version of the app."),
                QSize(320, 480));
        },
        sender);
    if (opening)
        pageView(QStringLiteral("/info"));
}

// The settings popover: the "Set Location" page in a navigation stack, opened on the station
// list when a zip code is remembered.
void ContainerViewController::initializeSettingsPopup()
{
    // An earlier settings popover and its navigation stack are deleted, so each build starts from
    // the remembered settings.
    if (m_settingsPopover) {
        m_settingsPopover->dismissPopoverAnimated(false);
        delete m_settingsPopover->contentViewController();
        delete m_settingsPopover;
        m_settingsPopover = nullptr;
    }
    auto* settings = new SettingsViewController();
    auto* nav = new NavigationController(settings, this);
    nav->setToolbarHidden(true);
    nav->setNavigationBarHidden(false);
    m_settingsPopover = new PopoverController(nav, this);
    m_settingsPopover->setPopoverContentSize(QSize(320, 445));
    settings->restoreLastUsedSettings();
}

SettingsViewController* ContainerViewController::settingsViewController() const
{
    // The settings page is the root of the popover's navigation stack. The result is null when the
    // popover was never built or the root is some other page.
    auto* nav = m_settingsPopover
                    ? qobject_cast<NavigationController*>(m_settingsPopover->contentViewController())
                    : nullptr;
    return nav && !nav->viewControllers().isEmpty()
               ? qobject_cast<SettingsViewController*>(nav->viewControllers().first())
               : nullptr;
}

void ContainerViewController::popupSettings(QWidget* sender)
{
    const bool building = !m_settingsPopover;
    if (building)
        initializeSettingsPopup();
    togglePopover(
        m_settingsPopover, [] { return nullptr; }, sender ? sender : m_settingsButton);
    // Connected only on the call that built the popover, so later toggles never add a second
    // refresh.
    if (building && m_settingsPopover) {
        // The local programs depend on the station: closing the settings refreshes the list.
        connect(m_settingsPopover, &PopoverController::didDismissPopover, this, [this] {
            if (m_active && m_active->kind() == SectionViewController::Kind::ProgramList)
                loadProgramList(false);
        });
    }
}

void ContainerViewController::dismissPopovers()
{
    // Closed without animation; the popovers themselves are kept for the next touch.
    for (PopoverController* p : {m_favoritesPopover, m_profilePopover, m_infoPopover, m_settingsPopover})
        if (p)
            p->dismissPopoverAnimated(false);
    hideFacebookModal();
}

void ContainerViewController::hideFacebookModal()
{
    // Posting to the social network happens on its web page in the browser, so no dialog of
    // it ever sits in our window; nothing to take down.
}

// ---- sharing, buying, web pages --------------------------------------------------------------

QString ContainerViewController::shareEventAction(const QString& type, const QString& service)
{
    // Maps a share to an analytics action. For example, type "airdate" shared by email gives
    // "schedule_email". An unknown type or service gives an empty string.
    QString prefix;
    if (type == QLatin1String("episode"))
        prefix = QStringLiteral("episode");
    else if (type == QLatin1String("program"))
        prefix = QStringLiteral("program");
    else if (type == QLatin1String("airdate"))
        prefix = QStringLiteral("schedule");
    else
        return QString();
    if (service == ShareKit::kTwitter)
        return prefix + QStringLiteral("_twitter");
    if (service == ShareKit::kFacebook)
        return prefix + QStringLiteral("_facebook");
    if (service == ShareKit::kEmail)
        return prefix + QStringLiteral("_email");
    return QString();
}

void ContainerViewController::shareItem(const ShareItem& item, const QRect& fromRect)
{
    if (!isViewLoaded())
        return;
    ActionSheet* sheet = ShareKit::sharedInstance()->actionSheetForItem(item);
    // fromRect is in section-view coordinates and is mapped into the root view, where the sheet is
    // shown.
    const QRect rect(m_sectionView->mapTo(view(), fromRect.topLeft()), fromRect.size());
    sheet->showFromRect(rect, view(), true);
    // Remembered so that showSplashImage and cleanupViews can close it.
    m_shareActionSheet = sheet;
}

void ContainerViewController::popupBuyLinks(const QMap<QString, QString>& links, const QRect& fromRect)
{
    if (!isViewLoaded())
        return;
    // Only one buy sheet at a time: an open one is closed without animation first.
    if (m_buyActionSheet)
        m_buyActionSheet->dismissWithClickedButtonIndex(-1, false);
    BuyActionSheet* sheet = BuyActionSheet::actionSheetForLinks(links, this);
    connect(sheet, &ActionSheet::didDismissWithButtonIndex, sheet, &QObject::deleteLater);
    // Both are read only from an episode page. The episode wins over the program for tracking and
    // for the sheet. A program "A" with episode "B" gives the label "A|B".
    const std::optional<VEXOEpisode> episode =
        m_active && m_active->kind() == SectionViewController::Kind::Episode ? m_active->pageEpisode()
                                                                             : std::nullopt;
    const std::optional<VEXOProgram> program =
        m_active && m_active->kind() == SectionViewController::Kind::Episode ? m_active->pageProgram()
                                                                             : std::nullopt;
    if (episode) {
        const QString programTitle = episode->program() ? episode->program()->title() : QString();
        AnalyticsTracker::sharedInstance()->trackEvent(
            QStringLiteral("buy"), QStringLiteral("episode_buy"),
            QStringLiteral("%1|%2").arg(programTitle, episode->title().value_or(QString())), -1);
        sheet->setEpisode(*episode);
    } else if (program) {
        AnalyticsTracker::sharedInstance()->trackEvent(QStringLiteral("buy"), QStringLiteral("program_buy"),
                                                       program->title(), -1);
        sheet->setProgram(*program);
    }
    const QRect rect(m_sectionView->mapTo(view(), fromRect.topLeft()), fromRect.size());
    sheet->showFromRect(rect, view(), true);
    m_buyActionSheet = sheet;
}

void ContainerViewController::presentModalWebViewWithURL(const QUrl& url)
{
    if (!isViewLoaded())
        return;
    // Shop links come from the catalog: a web page, never a local file.
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        qWarning("zrp: not showing %s in the web panel", qPrintable(url.toString()));
        return;
    }
    // Only one web panel at a time: an open one is dismissed and deleted first.
    if (m_modalWebView)
        closeModalWebView(nullptr);
    auto* page = new ModalWebViewController(url, this);
    page->setDelegate(this);
    m_modalWebView = page;
    presentModalViewController(page, true);
}

void ContainerViewController::closeModalWebView(QObject*)
{
    // The sender is ignored. The page is deleted right after dismissal, and the pointer is reset.
    dismissModalViewControllerAnimated(true);
    delete m_modalWebView.data();
    m_modalWebView = nullptr;
}

void ContainerViewController::hideShareKitViews()
{
    ShareKit::sharedInstance()->hideCurrentView(true);
}

void ContainerViewController::highlightFavoritesButton(qint64 ms)
{
    if (!m_favoritesButton)
        return;
    // The button shows as pressed for ms milliseconds. The guard skips the release if the button
    // is gone by then.
    m_favoritesButton->setDown(true);
    QPointer<QPushButton> button(m_favoritesButton);
    m_favoritesHighlight = Timer::scheduled(
        ms, false,
        [button] {
            if (button)
                button->setDown(false);
        },
        this);
}

void ContainerViewController::flyToFavoritesButton(const QImage& image, const QRect& fromRect, qint64 delayMs,
                                                   qint64 durationMs)
{
    if (!isViewLoaded() || !m_favoritesButton || image.isNull())
        return;
    // A flight still in the air is deleted, so only the newest copy moves.
    delete m_favoritesFlight.data();
    auto* copy = new QLabel(view());
    copy->setObjectName(QStringLiteral("FavoritesFlight"));
    copy->setScaledContents(true);
    copy->setPixmap(QPixmap::fromImage(image));
    copy->setAttribute(Qt::WA_TransparentForMouseEvents);
    const QRect from(m_sectionView->mapTo(view(), fromRect.topLeft()), fromRect.size());
    const QRect button(m_favoritesButton->mapTo(view(), QPoint(0, 0)), m_favoritesButton->size());
    // A 16 by 9 target centred on the button. A button centred at (900, 80) gives the rectangle at
    // (892, 75).
    const QRect to(button.center() - QPoint(8, 5), QSize(16, 9));
    copy->show();
    copy->raise();
    m_favoritesFlight = copy;
    QPointer<QLabel> guard(copy);
    m_favoritesFlightTimer =
        animateGeometry(copy, from, to, delayMs, durationMs, [guard] { delete guard.data(); });
}

// ---- station, support, splash ----------------------------------------------------------------

void ContainerViewController::updateStationImage()
{
    if (!m_stationImage)
        return;
    const std::optional<DTVStation>& station = CachedData::sharedInstance()->selectedStation();
    // With no station, the URL is cleared, the bundled placeholder shows, and the accessible name
    // asks for a choice.
    if (!station) {
        m_stationImage->setImageURL(QUrl());
        m_stationImage->setDefaultImage(QImage(QStringLiteral(":/Select-Station.png")));
        m_stationButton->setAccessibleName(tr("Choose your local station"));
        return;
    }
    m_stationButton->setAccessibleName(tr("Local station %1").arg(station->callsign));
    const QUrl url = StationsTableViewController::logoURL(station->callsign);
    // The same logo already shown (or on its way) is not fetched again.
    if (url == m_stationImage->imageURL() &&
        (m_stationImage->hasLoadedImage() || m_stationImage->isLoading()))
        return;
    // Clears the placeholder set for the no-station case before the logo's URL is set.
    m_stationImage->setDefaultImage(QImage());
    m_stationImage->setImageURL(url);
}

QUrl ContainerViewController::supportURL() const
{
    QString link = Config::shared().value(QStringLiteral("web.site_url")) +
                   QStringLiteral("cgi-registry/sitemembershiplink.cgir");
    // The station's callsign is percent-encoded; for example, "AB C" gives "?station=AB%20C". With
    // no station, the bare link is used.
    if (const std::optional<DTVStation>& station = CachedData::sharedInstance()->selectedStation())
        link = QStringLiteral("%1?station=%2")
                   .arg(link, QString::fromLatin1(QUrl::toPercentEncoding(station->callsign)));
    return QUrl(link);
}

void ContainerViewController::supportZRP()
{
    openExternalUrlOrTell(supportURL());
}

void ContainerViewController::showSplashImage()
{
    // Sheets and alerts close with index -1, which the alert handlers above read as a close
    // without a button.
    if (m_shareActionSheet)
        m_shareActionSheet->dismissWithClickedButtonIndex(-1, false);
    if (m_buyActionSheet)
        m_buyActionSheet->dismissWithClickedButtonIndex(-1, false);
    for (AlertView* a : AlertView::visibleAlerts())
        a->dismissWithClickedButtonIndex(-1, false);
    // Only one splash is created. Repeat calls just close things again and dismiss the popovers.
    if (!m_splashImage && isViewLoaded()) {
        auto* splash = new QLabel(view());
        splash->setObjectName(QStringLiteral("SplashImage"));
        splash->setProperty("zrpOverlay", true);
        splash->setStyleSheet(QStringLiteral("background-color: black;"));
        splash->setAlignment(Qt::AlignCenter);
        splash->setScaledContents(true);
        splash->setPixmap(QPixmap(QStringLiteral(":/Default-Landscape.png")));
        splash->setGeometry(view()->rect());
        splash->show();
        splash->raise();
        m_splashImage = splash;
        // The filter sits on the root view, which is the splash's parent.
        view()->installEventFilter(this); // the splash covers the hub at any window size
    }
    dismissPopovers();
}

bool ContainerViewController::eventFilter(QObject* watched, QEvent* event)
{
    // Only resizes of the splash's parent are acted on; every event is still passed on to the base
    // class.
    if (event->type() == QEvent::Resize && m_splashImage && watched == m_splashImage->parentWidget())
        m_splashImage->setGeometry(static_cast<QWidget*>(watched)->rect());
    return ViewController::eventFilter(watched, event);
}

void ContainerViewController::hideSplashImage()
{
    delete m_splashImage.data();
    m_splashImage = nullptr;
    // This is where an offline-launch alert that the splash closed gets its answer: Spotlight if
    // the connection is back now, otherwise the alert again.
    if (m_offlineLaunchAlertClosed && isViewLoaded()) {
        m_offlineLaunchAlertClosed = false;
        if (isConnectedToInternet())
            openAfterOfflineLaunch();
        else
            showConnectionAlert(2);
    }
}

void ContainerViewController::cleanupViews()
{
    // The push client goes with the view; a request under way ends unanswered, so the marks
    // clear with it and the next view's client starts fresh.
    delete m_pushClient.data();
    m_pushClient = nullptr;
    if (m_registeringDevice)
        m_registerDeviceFailed = true; // the token never reached the service: ask again later
    if (m_gettingNotifications)
        m_getNotificationsFailed = true;
    m_registeringDevice = false;
    m_gettingNotifications = false;
    NotificationCenter::defaultCenter().removeObserver(this);
    // Disconnects only when viewDidLoad or openAfterOfflineLaunch connected.
    if (m_observing && reachability())
        disconnect(reachability(), nullptr, this, nullptr);
    m_observing = false;
    if (m_communicationFailedTimer) {
        m_communicationFailedTimer->invalidate();
        m_communicationFailedTimer.reset();
    }
    m_reloadObject = nullptr;
    // Each popover's content is parented to this controller, not to the popover, so it is deleted
    // explicitly together with the popover.
    for (PopoverController** p :
         {&m_favoritesPopover, &m_profilePopover, &m_infoPopover, &m_settingsPopover}) {
        if (*p) {
            (*p)->dismissPopoverAnimated(false);
            delete (*p)->contentViewController();
            delete *p;
            *p = nullptr;
        }
    }
    delete m_reachabilityAlert.data();
    m_reachabilityAlert = nullptr;
    m_offlineLaunchAlertClosed = false;
    if (m_modalWebView)
        closeModalWebView(nullptr);
    if (m_shareActionSheet)
        m_shareActionSheet->dismissWithClickedButtonIndex(-1, false);
    m_shareActionSheet = nullptr;
    // The buy sheet is deleted here; the share sheet is only closed and forgotten.
    if (m_buyActionSheet) {
        m_buyActionSheet->dismissWithClickedButtonIndex(-1, false);
        delete m_buyActionSheet.data();
    }
    m_buyActionSheet = nullptr;
    if (m_active) {
        m_active->unloadView();
        delete m_active.data();
        m_active = nullptr;
    }
    // m_offlineLaunchAlertClosed was cleared above, so removing the splash here reopens nothing.
    hideSplashImage();
    unloadView();
    // Every widget pointer is reset, so nothing points into the old widget tree and a later
    // loadView starts fresh.
    m_loadingView = nullptr;
    m_sectionView = nullptr;
    m_sectionLabel = nullptr;
    m_featuredButton = m_programsButton = m_searchButton = m_scheduleButton = nullptr;
    m_favoritesButton = m_profileButton = m_infoButton = m_supportButton = m_settingsButton = nullptr;
    m_stationButton = nullptr;
    m_stationImage = nullptr;
    m_topView = m_navigationView = nullptr;
}
