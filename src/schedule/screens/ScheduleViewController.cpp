#include "ScheduleViewController.h"

#include "DateView.h"
#include "ScheduleTableViewController.h"
#include "analytics/AnalyticsTracker.h"
// The hub's header keeps QPointers to these in inline accessors: they must be complete.
#include "app/ContainerViewController.h"
#include "core/Clock.h"
#include "core/RunLoop.h"
#include "schedule/CachedData.h"
#include "schedule/TimeUtil.h"
#include "ui/Kit.h"
#include "ui/LoadingOverlay.h"
#include "ui/PopoverController.h"

#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QScroller>
#include <QVBoxLayout>
#include <QWheelEvent>

using namespace zrp;
using namespace zrp::ui;

namespace {

constexpr int kMargin = 16;
constexpr int kStripY = 8;
constexpr int kStripHeight = DateView::kHeight + 10; // room for the scroll bar
constexpr int kFeedStripHeight = 52;
constexpr int kButtonSpace = 20;
constexpr int kFeedButtonHeight = 27; // drawn; the touch target is 44

ContainerViewController* hub()
{
    return ContainerViewController::sharedInstance();
}

CachedData* cached()
{
    return CachedData::sharedInstance();
}

// A cable channel as the service delivered it (a number or a text); nothing when absent.
QString channelText(const QJsonValue& channel)
{
    const QJsonValue v = DTVClientAPI::sanitize(channel);
    if (v.isDouble()) {
        const double d = v.toDouble();
        return d == double(qint64(d)) ? QString::number(qint64(d)) : QString::number(d);
    }
    return v.isString() ? v.toString() : QString();
}

QScrollArea* horizontalStrip(const QString& name, QWidget* parent)
{
    auto* area = new QScrollArea(parent);
    area->setObjectName(name);
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(false);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    area->setFocusPolicy(Qt::NoFocus);
    area->viewport()->setAutoFillBackground(false);
    QScroller::grabGesture(area->viewport(), QScroller::TouchGesture);
    return area;
}

} // namespace

ScheduleViewController::ScheduleViewController(QObject* parent) : SectionViewController(parent)
{
    setObjectName(QStringLiteral("ScheduleViewController"));
}

ScheduleViewController::~ScheduleViewController()
{
    if (m_dtvAPI)
        m_dtvAPI->cancelRequests();
    // Take the view down while this object is still whole: its children call back into it.
    unloadView();
}

// ---- the view --------------------------------------------------------------------------------

QWidget* ScheduleViewController::loadView()
{
    m_dtvAPI = new DTVClientAPI(this);
    m_dtvAPI->setDelegate(this);
    setSectionTitle(QStringLiteral("TV Schedule"));
    m_scrollToCurrentTime = true;

    auto* root = new QWidget;
    root->setObjectName(QStringLiteral("ScheduleView"));
    root->resize(preferredViewSize());
    // The dark theme down to the scroll areas' own backgrounds.
    root->setAttribute(Qt::WA_StyledBackground);
    root->setStyleSheet(QStringLiteral("#ScheduleView, QScrollArea, QWidget#qt_scrollarea_viewport,"
                                       " QWidget#qt_scrollarea_viewport > QWidget { background-color: %1; }")
                            .arg(Theme::background.name()));
    root->installEventFilter(this);
    m_root = root;

    // The day strip: calendar days in local time, so a day that gains or loses an hour to
    // daylight saving is still one tile with its own date.
    m_dateScrollView = horizontalStrip(QStringLiteral("DateScrollView"), root);
    m_dateScrollView->setAccessibleName(QStringLiteral("Days"));
    m_dateScrollView->installEventFilter(this);
    m_dateScrollView->viewport()->installEventFilter(this);
    auto* days = new QWidget;
    days->setObjectName(QStringLiteral("DateStrip"));
    const QDateTime now = Clock::shared()->now();
    const QDateTime today = TimeUtil::localMidnight(now);
    const QList<QDateTime> dates = TimeUtil::scheduleDays(now, kDaysBack, kDays);
    m_dateViews.clear();
    for (int i = 0; i < dates.size(); ++i) {
        auto* day = new DateView(dates[i], today, i, days);
        day->move(i * DateView::kWidth, 0);
        connect(day, &DateView::tapped, this, &ScheduleViewController::handleTapFrom);
        m_dateViews.append(day);
    }
    days->resize(kDays * DateView::kWidth, DateView::kHeight);
    m_dateScrollView->setWidget(days);
    m_selectedIndex = m_shownIndex = kDaysBack;
    m_dateViews[m_selectedIndex]->setHighlighted(true);

    m_stationView = horizontalStrip(QStringLiteral("StationView"), root);
    m_stationView->setAccessibleName(QStringLiteral("Channels"));
    m_stationView->viewport()->installEventFilter(this);
    m_stationContent = new QWidget;
    m_stationContent->setObjectName(QStringLiteral("FeedButtons"));
    m_stationView->setWidget(m_stationContent);

    m_airdatesTableView = new ScheduleTableViewController(this);
    m_airdatesTableView->view()->setParent(root);

    // In place of an empty list: why it is empty, and the way to a station when there is none.
    m_emptyPanel = new QWidget(root);
    m_emptyPanel->setObjectName(QStringLiteral("ScheduleEmptyPanel"));
    auto* column = new QVBoxLayout(m_emptyPanel);
    column->setAlignment(Qt::AlignCenter);
    m_emptyLabel = new QLabel(m_emptyPanel);
    m_emptyLabel->setObjectName(QStringLiteral("ScheduleEmptyLabel"));
    m_emptyLabel->setFont(Theme::font(17));
    m_emptyLabel->setAlignment(Qt::AlignCenter);
    m_emptyLabel->setWordWrap(true);
    m_emptyLabel->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::secondaryText.name()));
    column->addWidget(m_emptyLabel);
    m_chooseStationButton = new QPushButton(QStringLiteral("Choose Your Station"), m_emptyPanel);
    m_chooseStationButton->setObjectName(QStringLiteral("ChooseStationButton"));
    m_chooseStationButton->setAccessibleName(m_chooseStationButton->text());
    m_chooseStationButton->setMinimumSize(Theme::minimumTouchTarget, Theme::minimumTouchTarget);
    m_chooseStationButton->setCursor(Qt::PointingHandCursor);
    connect(m_chooseStationButton, &QPushButton::clicked, this, [] {
        ContainerViewController* h = hub();
        if (!h->settingsPopoverController() || !h->settingsPopoverController()->isPopoverVisible())
            h->popupSettings(h->settingsButton());
    });
    column->addWidget(m_chooseStationButton, 0, Qt::AlignHCenter);
    m_emptyPanel->hide();

    layoutViews();
    return root;
}

void ScheduleViewController::viewDidLoad()
{
    loadStations();
    // A station restored at launch holds the feeds of the day they were fetched; the strip
    // says today, so an older day's listings are replaced by today's rather than shown.
    if (cached()->selectedStation() && cached()->selectedFeed() && cached()->selectedZip() &&
        !showsSelectedDay()) {
        cached()->setSelectedDate(m_dateViews[m_selectedIndex]->date());
        requestDay(m_selectedIndex);
        updateEmptyState();
        return;
    }
    loadScheduleData();
}

void ScheduleViewController::viewDidUnload()
{
    m_dateViews.clear();
    m_feedButtons.clear();
    m_airdatesTableView = nullptr; // deleted with this object; its view went with the root
    m_root = nullptr;
}

bool ScheduleViewController::showsSelectedDay() const
{
    const std::optional<DTVFeed>& feed = cached()->selectedFeed();
    if (!feed)
        return true;
    const QDate day = m_dateViews[m_selectedIndex]->date().toLocalTime().date();
    if (feed->date)
        return feed->date->toLocalTime().date() == day;
    if (feed->airdates.isEmpty())
        return false;
    return feed->airdates.first().startTime.toLocalTime().date() == day;
}

void ScheduleViewController::layoutViews()
{
    if (!m_root)
        return;
    const int w = m_root->width();
    const int h = m_root->height();
    m_dateScrollView->setGeometry(kMargin, kStripY, std::max(0, w - 2 * kMargin), kStripHeight);
    const int feedY = kStripY + kStripHeight + 4;
    m_stationView->setGeometry(kMargin, feedY, std::max(0, w - 2 * kMargin), kFeedStripHeight);
    m_stationContent->resize(std::max(m_totalButtonsWidth + 40, 1), kFeedStripHeight - 4);
    const int listY = feedY + kFeedStripHeight + 4;
    const QRect list(0, listY, w, std::max(0, h - listY));
    m_airdatesTableView->view()->setGeometry(list);
    m_emptyPanel->setGeometry(list);
}

bool ScheduleViewController::eventFilter(QObject* watched, QEvent* event)
{
    // The event's type first: while a watched scroll view is being destroyed it still sends
    // events (a child removed), and comparing it with the guarded pointer then would treat what is
    // left of it as a scroll view.
    const QEvent::Type type = event->type();
    if (type == QEvent::Resize && watched == m_root) {
        layoutViews();
    } else if ((type == QEvent::Show || type == QEvent::Resize) && !m_stripScrolled &&
               watched == m_dateScrollView) {
        // The strip starts at yesterday, once it is on screen with its width.
        RunLoop::post(
            [this] {
                if (!m_dateScrollView || m_stripScrolled || !m_dateScrollView->isVisible())
                    return;
                QScrollBar* bar = m_dateScrollView->horizontalScrollBar();
                const int target = (kDaysBack - 1) * DateView::kWidth;
                bar->setValue(target);
                m_stripScrolled = bar->value() == target || bar->maximum() > 0;
            },
            this);
    } else if (type == QEvent::Wheel && ((m_dateScrollView && watched == m_dateScrollView->viewport()) ||
                                         (m_stationView && watched == m_stationView->viewport()))) {
        // A mouse wheel turns the horizontal strips.
        auto* wheel = static_cast<QWheelEvent*>(event);
        QScrollBar* bar =
            static_cast<QScrollArea*>(static_cast<QWidget*>(watched)->parentWidget())->horizontalScrollBar();
        const QPoint d = wheel->angleDelta();
        const int delta = std::abs(d.x()) > std::abs(d.y()) ? d.x() : d.y();
        bar->setValue(bar->value() - delta);
        return true;
    }
    return SectionViewController::eventFilter(watched, event);
}

// ---- feeds ------------------------------------------------------------------------------------

void ScheduleViewController::loadStations()
{
    view();
    qDeleteAll(m_feedButtons);
    m_feedButtons.clear();
    m_totalButtonsWidth = 0;
    m_selectedFeedIndex = -1;
    const std::optional<DTVStation>& station = cached()->selectedStation();
    const QList<DTVFeed> feeds = station ? station->feeds : QList<DTVFeed>();
    const std::optional<QString> selectedName =
        cached()->selectedFeed() ? std::optional<QString>(cached()->selectedFeed()->feedName) : std::nullopt;
    const QFont font = Theme::font(14, true);
    const QFontMetrics fm(font);
    QWidget* previous = m_dateViews.isEmpty() ? nullptr : m_dateViews.last();
    for (int k = 0; k < feeds.size(); ++k) {
        const DTVFeed& feed = feeds[k];
        const QString title =
            QStringLiteral("%1 %2").arg(feed.feedCommonName, channelText(feed.cableChannel));
        auto* b = new QPushButton(title, m_stationContent);
        b->setObjectName(QStringLiteral("FeedButton%1").arg(k + 1));
        b->setProperty("tag", k + 1);
        b->setAccessibleName(title);
        b->setCheckable(true);
        b->setFont(font);
        b->setCursor(Qt::PointingHandCursor);
        const int width = std::max(fm.horizontalAdvance(title) + 16 + 12, Theme::minimumTouchTarget);
        // A 27-point face inside a 44-point touch target.
        b->setStyleSheet(QStringLiteral("QPushButton { min-height: %1px; padding: 0 6px; margin: %2px 0; }")
                             .arg(kFeedButtonHeight)
                             .arg((Theme::minimumTouchTarget - kFeedButtonHeight - 2) / 2));
        b->setGeometry(kButtonSpace + m_totalButtonsWidth, 2, width, Theme::minimumTouchTarget);
        m_totalButtonsWidth += width + kButtonSpace;
        connect(b, &QPushButton::clicked, this, [this, b] { stationButtonTouched(b); });
        if (selectedName && feed.feedName == *selectedName) {
            cached()->setSelectedFeed(feed);
            cached()->setSelectedFeedIndex(k);
            m_selectedFeedIndex = k;
        }
        b->setChecked(m_selectedFeedIndex == k);
        if (previous)
            QWidget::setTabOrder(previous, b);
        previous = b;
        b->show();
        m_feedButtons.append(b);
    }
    // A day without the chosen feed shows its first one rather than another day's listings.
    if (m_selectedFeedIndex < 0 && !feeds.isEmpty() && cached()->selectedFeed()) {
        cached()->setSelectedFeed(feeds.first());
        cached()->setSelectedFeedIndex(0);
        m_selectedFeedIndex = 0;
        m_feedButtons.first()->setChecked(true);
    }
    if (previous && m_airdatesTableView)
        QWidget::setTabOrder(previous, m_airdatesTableView->view());
    layoutViews();
}

void ScheduleViewController::stationButtonTouched(QPushButton* button)
{
    const int index = button->property("tag").toInt() - 1;
    if (index == m_selectedFeedIndex) {
        button->setChecked(true); // a touch on the chosen feed leaves it chosen
        return;
    }
    const std::optional<DTVStation>& station = cached()->selectedStation();
    if (!station || index < 0 || index >= station->feeds.size())
        return;
    if (m_selectedFeedIndex >= 0 && m_selectedFeedIndex < m_feedButtons.size())
        m_feedButtons[m_selectedFeedIndex]->setChecked(false);
    button->setChecked(true);
    m_selectedFeedIndex = index;
    cached()->setSelectedFeedIndex(index);
    cached()->setSelectedFeed(station->feeds.at(index));
    loadScheduleData();
}

// ---- the list ---------------------------------------------------------------------------------

void ScheduleViewController::loadScheduleDataAnimated(bool animated)
{
    view();
    const std::optional<DTVFeed>& feed = cached()->selectedFeed();
    const std::optional<QString>& zip = cached()->selectedZip();
    if (feed && zip) {
        if (animated && hub()->loadingView())
            hub()->loadingView()->show(true);
        AnalyticsTracker::sharedInstance()->trackPageview(
            QStringLiteral("%1/%2/%3/").arg(QStringLiteral("/schedule/day"), *zip, feed->feedCommonName));
        loadAirDates();
    } else {
        m_airdatesTableView->setAirdates({});
        m_airdatesTableView->setShowsSeparators(false);
        m_airdatesTableView->reloadData();
    }
    updateEmptyState();
}

void ScheduleViewController::loadAirDates()
{
    // The chosen feed as the selected station holds it now; a station without that feed
    // shows an empty day.
    QList<DTVAirdate> airdates;
    const std::optional<DTVStation>& station = cached()->selectedStation();
    if (station && cached()->selectedFeed())
        for (const DTVFeed& f : station->feeds)
            if (f.feedName == cached()->selectedFeed()->feedName) {
                airdates = cached()->selectedFeed()->airdates;
                break;
            }
    m_airdatesTableView->setAirdates(airdates);
    m_airdatesTableView->setShowsSeparators(true);
    m_airdatesTableView->reloadData();
    if (m_scrollToCurrentTime) {
        m_scrollToCurrentTime = false;
        // The program on now, or the next one when now falls between two; none on a day
        // that has ended.
        const QDateTime now = Clock::shared()->now();
        for (int i = 0; i < airdates.size(); ++i) {
            const DTVAirdate& a = airdates[i];
            if (now <= a.startTime || now < a.endTime) {
                m_airdatesTableView->scrollRowToTop(i, true);
                break;
            }
        }
    }
    if (hub()->loadingView())
        hub()->loadingView()->hide(true);
}

void ScheduleViewController::updateEmptyState()
{
    if (!m_emptyPanel)
        return;
    const bool hasStation =
        cached()->selectedStation() && cached()->selectedFeed() && cached()->selectedZip();
    const bool empty = m_airdatesTableView->airdates().isEmpty();
    const bool loading = m_dtvAPI && hub()->loadingView() && hub()->loadingView()->isShowing();
    m_emptyPanel->setVisible(empty && (!hasStation || !loading));
    m_emptyLabel->setText(!hasStation
                              ? QStringLiteral("No station selected.\nChoose your local station to see "
                                               "its TV schedule.")
                          : m_loadFailed ? QStringLiteral("The schedule for this day could not be loaded.")
                                         : QStringLiteral("No listings for this day."));
    m_chooseStationButton->setVisible(!hasStation);
    m_airdatesTableView->view()->setVisible(!empty);
}

// ---- another day ------------------------------------------------------------------------------

void ScheduleViewController::handleTapFrom(DateView* day)
{
    const int index = m_dateViews.indexOf(day);
    if (index < 0)
        return;
    m_dateViews[m_selectedIndex]->setHighlighted(false);
    m_selectedIndex = index;
    day->setHighlighted(true);
    cached()->setSelectedDate(day->date());
    requestDay(index);
}

void ScheduleViewController::requestDay(int index)
{
    const std::optional<DTVStation>& station = cached()->selectedStation();
    if (!station)
        return; // nothing to fetch: the list says that no station is chosen
    if (hub()->loadingView())
        hub()->loadingView()->show(true);
    m_dtvAPI->getCompleteFeedsForStation(*station, m_dateViews[index]->date());
}

void ScheduleViewController::didFindResults(const DTVResults& results)
{
    if (results.kind != DTVResults::Kind::Feeds || !cached()->selectedStation())
        return;
    // A station has feeds on every day it lists; none at all means that the day's answer
    // failed (the feeds group reports a failed request as an empty answer). The feeds held
    // stay, rather than the station losing them to an outage.
    if (results.feeds.isEmpty()) {
        didFail(Error());
        return;
    }
    // The day's feeds belong to the selected station, like those the station list loads.
    QList<DTVFeed> feeds = results.feeds;
    for (DTVFeed& feed : feeds)
        feed.stationCallsign = cached()->selectedStation()->callsign;
    cached()->setSelectedStationFeeds(feeds);
    m_shownIndex = m_selectedIndex;
    m_loadFailed = false;
    loadStations();
    loadScheduleData();
    if (hub()->loadingView())
        hub()->loadingView()->hide(true);
    updateEmptyState();
}

void ScheduleViewController::didFail(const Error&)
{
    if (hub()->loadingView())
        hub()->loadingView()->hide(false);
    // The strip goes back to the day whose listings are still shown.
    if (m_shownIndex != m_selectedIndex && m_shownIndex >= 0 && m_shownIndex < m_dateViews.size()) {
        m_dateViews[m_selectedIndex]->setHighlighted(false);
        m_selectedIndex = m_shownIndex;
        m_dateViews[m_selectedIndex]->setHighlighted(true);
        cached()->setSelectedDate(m_dateViews[m_selectedIndex]->date());
    }
    m_loadFailed = true;
    updateEmptyState();
    hub()->loadFailed(this);
}
