/*
 * Runs the station list page of the settings popover. On appearing it reuses the stations held in
 * CachedData; otherwise it starts a two-phase DTVClientAPI load. The first phase fetches the
 * station list for the selected zip. The second fetches each station's complete feeds for the
 * selected date, one request at a time, with m_numberOfStationFeedsLoaded as the cursor. When
 * loading ends, the stations are cached, the schedule screen is refreshed and the message label
 * explains an empty or failed result. Logos are fetched only while the table is not being flicked,
 * and loaded logos are kept by callsign. A tapped row becomes the chosen station, the popover
 * closes and the active section reloads.
 */
#include "StationsTableViewController.h"

#include "app/ContainerViewController.h"
#include "core/Config.h"
#include "core/NotificationCenter.h"
#include "schedule/CachedData.h"
#include "schedule/screens/ScheduleViewController.h"
#include "ui/ActivityIndicatorView.h"
#include "ui/Kit.h"
#include "ui/NavigationController.h"
#include "ui/PopoverController.h"

#include <QLabel>
#include <QPainter>
#include <QScrollBar>
#include <QScroller>
#include <QVBoxLayout>

using namespace zrp;
using namespace zrp::ui;

namespace {

// Posted through the default NotificationCenter whenever the chosen station may need its image
// redrawn.
const QString kUpdateStationImage = QStringLiteral("UpdateStationImage");

void postUpdateStationImage()
{
    NotificationCenter::defaultCenter().post(kUpdateStationImage);
}

// A row: the station's logo, and a check mark when it is the chosen one.
class StationCell : public QWidget
{
public:
    // The accessible name is the callsign alone, or "callsign, common name" when a common name
    // exists; for example "AAAA" and "Channel 9" give "AAAA, Channel 9".
    StationCell(const DTVStation& station, QWidget* parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("StationCell"));
        setAccessibleName(station.commonName.isEmpty()
                              ? station.callsign
                              : QStringLiteral("%1, %2").arg(station.callsign, station.commonName));
        logo = new ZRPImageView(this);
        logo->setObjectName(QStringLiteral("StationLogo"));
        // The 136x70 logo box sits inside the 80-pixel row, leaving 5 pixels above and below.
        logo->setGeometry(24, 5, 136, 70);
        logo->setSpinnerEnabled(true);
        // The callsign rides along in userInfo so that requestVisibleLogos and imageDidLoad can
        // key on it without the station itself.
        logo->setUserInfo(station.callsign);
        // Presses pass through the logo to the row, so tapping the logo still selects the station.
        logo->setAttribute(Qt::WA_TransparentForMouseEvents);
        // Until (and unless) the logo arrives the row still says which station it is.
        QImage name(272, 140, QImage::Format_ARGB32_Premultiplied);
        // The fallback image is 272x140, twice the logo box, and is filled transparent so only the
        // callsign text shows over the row background.
        name.fill(Qt::transparent);
        QPainter p(&name);
        p.setPen(Theme::text);
        p.setFont(Theme::font(36, true));
        // The callsign is elided to the image's full 272-pixel width, so a long callsign ends in
        // an ellipsis rather than being clipped mid-letter.
        p.drawText(name.rect(), Qt::AlignLeft | Qt::AlignVCenter, elided(station.callsign, p.font(), 272));
        p.end();
        // The default image stays on screen while the logo loads, and also after a failed load.
        logo->setDefaultImage(name);
        // The check mark starts hidden; setChecked and isChecked both work through its visibility.
        check = new QLabel(QStringLiteral("\u2713"), this);
        check->setObjectName(QStringLiteral("CheckMark"));
        check->setAccessibleName(QStringLiteral("Selected"));
        check->setFont(Theme::font(26, true));
        check->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::accent.name()));
        check->setGeometry(262, 18, 44, 44);
        check->setAlignment(Qt::AlignCenter);
        check->hide();
        // A plain QWidget subclass paints its style-sheet background and border only with
        // WA_StyledBackground set.
        setAttribute(Qt::WA_StyledBackground, true);
        setStyleSheet(QStringLiteral("#StationCell { background-color: %1; border-bottom: 1px solid %2; }")
                          .arg(Theme::surface.name(), Theme::separator.name()));
        setCursor(Qt::PointingHandCursor);
    }
    void setChecked(bool on) { check->setVisible(on); }
    // checkedRow reads the selection back from the cells through this flag.
    bool isChecked() const { return !check->isHidden(); }
    ZRPImageView* logo = nullptr;
    QLabel* check = nullptr;
};

} // namespace

StationsTableViewController::StationsTableViewController(QObject* parent) : ViewController(parent)
{
    setTitle(QStringLiteral("Stations"));
}

StationsTableViewController::~StationsTableViewController()
{
    // The client is deleted through the QPointer, which reads null once the client is already
    // gone; deleting null does nothing.
    delete m_dtvAPI.data();
}

QUrl StationsTableViewController::logoURL(const QString& callsign)
{
    // The callsign is percent-encoded so that a space or slash stays inside one path segment; for
    // example "AB C" becomes "AB%20C". The configured base is joined without a separator, so it
    // must end with a slash.
    return QUrl(Config::shared().value(QStringLiteral("station_images.base_url")) +
                QStringLiteral("station-images/ipad/%1.png")
                    .arg(QString::fromLatin1(QUrl::toPercentEncoding(callsign))));
}

QWidget* StationsTableViewController::loadView()
{
    auto* v = new QWidget();
    v->setObjectName(QStringLiteral("StationsPage"));
    v->resize(preferredViewSize());
    auto* column = new QVBoxLayout(v);
    column->setContentsMargins(0, 0, 0, 0);
    m_table = new TableView(v);
    m_table->setAccessibleName(QStringLiteral("Stations"));
    // Row count and cells both come from m_stations through the TableViewDataSource overrides.
    m_table->setDataSource(this);
    column->addWidget(m_table);
    connect(m_table, &TableView::didSelectRowAtIndexPath, this,
            [this](const IndexPath& path) { didSelectRowAtIndexPath(path); });
    // Logos wait while the list moves under the finger, then the rows in sight ask for theirs.
    connect(QScroller::scroller(m_table->viewport()), &QScroller::stateChanged, this,
            [this](QScroller::State state) {
                // When a flick comes to rest, the rows now in sight fetch their missing logos.
                if (state == QScroller::Inactive)
                    requestVisibleLogos();
            });
    // Scroll-bar moves that are not part of a flick, such as wheel or bar drags, fetch logos at
    // once.
    connect(m_table->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        if (!scrolling())
            requestVisibleLogos();
    });
    // The label overlays the table and is shown only while setMessage has given it non-empty text.
    m_message = new QLabel(v);
    m_message->setObjectName(QStringLiteral("StationsMessage"));
    m_message->setWordWrap(true);
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setFont(Theme::font(15));
    m_message->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::secondaryText.name()));
    m_message->setGeometry(20, 40, 280, 120);
    m_message->hide();
    // The 60-pixel indicator is centred across the 320-pixel page: 130 + 30 = 160.
    m_indicator = new ActivityIndicatorView(v);
    m_indicator->setGeometry(130, 170, 60, 60);
    m_indicator->hide();
    return v;
}

bool StationsTableViewController::scrolling() const
{
    // hasScroller is checked first because QScroller::scroller creates a scroller when none
    // exists.
    return m_table && QScroller::hasScroller(m_table->viewport()) &&
           QScroller::scroller(m_table->viewport())->state() != QScroller::Inactive;
}

bool StationsTableViewController::isLoading() const
{
    // Loading is tracked only by whether the spinner is animating.
    return m_indicator && m_indicator->isAnimating();
}

void StationsTableViewController::viewWillAppear(bool)
{
    setTitle(QStringLiteral("Stations"));
    CachedData* cached = CachedData::sharedInstance();
    // Stations kept from an earlier load are reused instead of being fetched again.
    m_stations = cached->availableStations();
    // The index is reset here and set again only by selectStationWithIndex or a tap.
    m_selectedStationIndex = -1;
    if (!m_stations.isEmpty()) {
        // Every cached station is counted as having its feeds, so the load is treated as complete.
        m_numberOfStationFeedsLoaded = int(m_stations.size());
        m_loadedStations = true;
        // Row 0 is the fallback when no station is chosen or the chosen callsign is not in the
        // list.
        int row = 0;
        if (cached->selectedStation()) {
            for (int i = 0; i < m_stations.size(); ++i)
                if (m_stations[i].callsign == cached->selectedStation()->callsign) {
                    row = i;
                    break;
                }
        }
        // The notification is posted only if this changes the chosen callsign.
        selectStationWithIndex(row);
        adjustFrameSize();
        presentScheduleView();
    } else {
        adjustFrameSize();
        // With nothing cached, the page sizes itself for the message area and starts a network
        // load.
        loadFeeds();
    }
}

void StationsTableViewController::viewWillDisappear(bool)
{
    // The view may never have been loaded, in which case there are no cells.
    if (!m_table)
        return;
    // Only visible cells are detached; their logos that arrive after the page leaves are no longer
    // stored in m_stationLogos.
    for (const IndexPath& path : m_table->indexPathsForVisibleRows())
        if (auto* cell = dynamic_cast<StationCell*>(m_table->cellForRowAtIndexPath(path)))
            cell->logo->setDelegate(nullptr);
}

void StationsTableViewController::loadFeeds()
{
    // Calling view() forces loadView, so that m_indicator and m_table exist before they are used.
    view();
    m_failed = false;
    m_indicator->startAnimating();
    setMessage(QString());
    m_stations.clear();
    // Each load gets a new client, and the old one is deleted first.
    delete m_dtvAPI.data();
    m_dtvAPI = new DTVClientAPI(this);
    m_dtvAPI->setDelegate(this);
    // A false flag tells didFindResults that the next answer is the station list.
    m_loadedStations = false;
    const std::optional<QString> zip = CachedData::sharedInstance()->selectedZip();
    // A missing or empty zip skips the request entirely; finishLoading then shows the message
    // asking for a zip.
    if (zip && !zip->isEmpty())
        m_dtvAPI->getStationsForZip(*zip);
    else
        finishLoading(); // a position without a postal code: nothing to ask for
}

// One callback serves both phases, and m_loadedStations tells them apart.
void StationsTableViewController::didFindResults(const DTVResults& results)
{
    CachedData* cached = CachedData::sharedInstance();
    if (!m_loadedStations) {
        // The stations are appended to a list that loadFeeds has already emptied.
        m_stations += results.stations;
        // The cursor is set to 0, so the next answer is matched to the first station's feeds.
        m_numberOfStationFeedsLoaded = 0;
        if (!m_stations.isEmpty()) {
            m_dtvAPI->getCompleteFeedsForStation(m_stations.first(), cached->selectedDate());
            m_loadedStations = true;
            return;
        }
        // An empty station list is cached as such; finishLoading then reports that no stations
        // were found for the zip.
        cached->setAvailableStations({});
        presentScheduleView();
        finishLoading();
        return;
    }
    // n is the station whose feeds just arrived; the bounds check ignores answers that do not
    // match a station.
    const int n = m_numberOfStationFeedsLoaded;
    if (!results.feeds.isEmpty() && n >= 0 && n < m_stations.size()) {
        QList<DTVFeed> feeds = results.feeds;
        // Each feed is tagged with its station's callsign. Empty feed results leave that station's
        // feeds untouched.
        for (DTVFeed& f : feeds)
            f.stationCallsign = m_stations[n].callsign;
        m_stations[n].feeds = feeds;
    }
    // The cursor advances even when no feeds came back.
    m_numberOfStationFeedsLoaded = n + 1;
    // Each answer re-selects station 0, so CachedData holds it and its first feed as soon as those
    // feeds are in.
    selectStationWithIndex(0);
    const std::optional<QString> zip = cached->selectedZip();
    // For example, with 3 stations the answers for 0 and 1 request stations 1 and 2; after station
    // 2 the cursor equals 3 and loading ends. A zip cleared meanwhile also ends it early.
    if (m_numberOfStationFeedsLoaded < m_stations.size() && zip && !zip->isEmpty()) {
        m_dtvAPI->getCompleteFeedsForStation(m_stations[m_numberOfStationFeedsLoaded],
                                             cached->selectedDate());
        return;
    }
    presentScheduleView();
    cached->setAvailableStations(m_stations);
    finishLoading();
}

void StationsTableViewController::didFail(const Error&)
{
    // During the feed phase the failed station is counted as loaded, but loading stops here all
    // the same.
    if (m_loadedStations)
        ++m_numberOfStationFeedsLoaded;
    m_failed = true;
    // The hub is told of the failure, and the page shows its own message.
    ContainerViewController::sharedInstance()->loadFailed(nullptr);
    finishLoading();
}

void StationsTableViewController::finishLoading()
{
    // adjustFrameSize reloads the table and resizes the popover before the message is chosen.
    adjustFrameSize();
    if (m_indicator)
        m_indicator->stopAnimating();
    const std::optional<QString> zip = CachedData::sharedInstance()->selectedZip();
    // Messages go in order of priority: failure, then any stations (no message), then no zip, then
    // no stations for the zip. For example, zip "12345" with no stations gives "No stations were
    // found for the zip code 12345."
    if (m_failed)
        setMessage(QStringLiteral("The stations could not be loaded. Please try again after a bit."));
    else if (!m_stations.isEmpty())
        setMessage(QString());
    else if (!zip || zip->isEmpty())
        setMessage(QStringLiteral("No zip code was found for your location. Go back and enter one."));
    else
        setMessage(QStringLiteral("No stations were found for the zip code %1.").arg(*zip));
}

void StationsTableViewController::setMessage(const QString& text)
{
    if (!m_message)
        return;
    m_message->setText(text);
    // Empty text hides the label, so the table underneath shows through.
    m_message->setVisible(!text.isEmpty());
    m_message->raise();
}

void StationsTableViewController::selectStationWithIndex(int row)
{
    // With no stations there is nothing to select, and m_selectedStationIndex keeps its value.
    if (m_stations.isEmpty())
        return;
    // The row is clamped into range: with 3 stations, 7 becomes 2 and -4 becomes 0.
    row = std::max(0, std::min(row, int(m_stations.size()) - 1));
    m_selectedStationIndex = row;
    CachedData* cached = CachedData::sharedInstance();
    // The previous callsign is captured before the new station overwrites it.
    const std::optional<QString> before = cached->selectedStation()
                                              ? std::optional<QString>(cached->selectedStation()->callsign)
                                              : std::nullopt;
    const DTVStation& station = m_stations[row];
    cached->setSelectedStation(station);
    // The station's first feed becomes the selected feed, or none when it has no feeds.
    cached->setSelectedFeed(station.feeds.isEmpty() ? std::nullopt
                                                    : std::optional<DTVFeed>(station.feeds.first()));
    // The notification is posted only when no station was chosen before or the callsign changed.
    if (!before || *before != station.callsign)
        postUpdateStationImage();
}

void StationsTableViewController::didSelectRowAtIndexPath(const IndexPath& path)
{
    // Taps outside the station list are ignored.
    if (path.row < 0 || path.row >= m_stations.size())
        return;
    // Every visible row is unchecked except the tapped one.
    for (const IndexPath& p : m_table->indexPathsForVisibleRows())
        if (auto* cell = dynamic_cast<StationCell*>(m_table->cellForRowAtIndexPath(p)))
            cell->setChecked(p.row == path.row);
    // The tapped row is checked again in case it is not among the visible rows.
    if (auto* cell = dynamic_cast<StationCell*>(m_table->cellForRowAtIndexPath(path)))
        cell->setChecked(true);
    m_selectedStationIndex = path.row;
    CachedData* cached = CachedData::sharedInstance();
    const DTVStation& station = m_stations[path.row];
    // Unlike selectStationWithIndex, this path does not compare with the previous station; it
    // always posts at the end.
    cached->setSelectedStation(station);
    cached->setSelectedFeed(station.feeds.isEmpty() ? std::nullopt
                                                    : std::optional<DTVFeed>(station.feeds.first()));
    ContainerViewController* hub = ContainerViewController::sharedInstance();
    if (PopoverController* popover = hub->settingsPopoverController())
        popover->dismissPopoverAnimated(true);
    // Only the schedule and program-list sections reload for the new station.
    if (SectionViewController* active = hub->activeController()) {
        if (active->kind() == SectionViewController::Kind::Schedule)
            hub->loadSchedule(nullptr);
        else if (active->kind() == SectionViewController::Kind::ProgramList)
            hub->loadProgramList(false);
    }
    postUpdateStationImage();
}

QWidget* StationsTableViewController::cellForRowAtIndexPath(TableView*, const IndexPath& path)
{
    // path.row is taken to be within range, since the row count comes from m_stations.
    const DTVStation& station = m_stations[path.row];
    // A new cell without a parent is built on every call.
    auto* cell = new StationCell(station, nullptr);
    cell->logo->setDelegate(this);
    // A cached logo is used first. Without one, the logo is fetched only when the table is not
    // flicking; otherwise requestVisibleLogos fetches it when the flick stops.
    auto logo = m_stationLogos.constFind(station.callsign);
    if (logo != m_stationLogos.constEnd())
        cell->logo->setImage(*logo);
    else if (!scrolling())
        cell->logo->setImageURL(logoURL(station.callsign));
    const std::optional<DTVStation>& selected = CachedData::sharedInstance()->selectedStation();
    // The chosen station's row is checked and re-selected. The explicit post runs every time this
    // row is built, because selectStationWithIndex posts only on a change.
    if (selected && selected->callsign == station.callsign) {
        cell->setChecked(true);
        selectStationWithIndex(path.row);
        postUpdateStationImage();
    }
    return cell;
}

void StationsTableViewController::requestVisibleLogos()
{
    if (!m_table)
        return;
    for (const IndexPath& path : m_table->indexPathsForVisibleRows()) {
        auto* cell = dynamic_cast<StationCell*>(m_table->cellForRowAtIndexPath(path));
        // Rows that already have a logo or are still loading one are skipped, so no fetch is
        // repeated.
        if (cell && !cell->logo->hasLoadedImage() && !cell->logo->isLoading())
            cell->logo->setImageURL(logoURL(cell->logo->userInfo().toString()));
    }
}

void StationsTableViewController::imageDidLoad(ZRPImageView* view)
{
    // A newer image for the same callsign replaces the older one; later cells reuse it.
    m_stationLogos.insert(view->userInfo().toString(), view->image());
}

int StationsTableViewController::checkedRow() const
{
    if (!m_table)
        return -1;
    // Every row of section 0 is asked for its cell, and the first one with a visible check mark
    // wins.
    for (int r = 0; r < m_table->numberOfRowsInSection(0); ++r)
        if (auto* cell = dynamic_cast<StationCell*>(m_table->cellForRowAtIndexPath({0, r}));
            cell && cell->isChecked())
            return r;
    return -1;
}

void StationsTableViewController::presentScheduleView()
{
    // The schedule screen, when on show, reloads for the station now chosen.
    auto* schedule =
        qobject_cast<ScheduleViewController*>(ContainerViewController::sharedInstance()->activeController());
    if (!schedule)
        return;
    // The schedule data is loaded before the stations.
    schedule->loadScheduleData();
    schedule->loadStations();
}

void StationsTableViewController::adjustFrameSize()
{
    // view() makes sure m_table exists before it is reloaded.
    view();
    m_table->reloadData();
    // A long list scrolls inside a popover that still fits the window.
    const QSize size =
        m_stations.isEmpty()
            ? QSize(kPopoverWidth, 445)
            : QSize(kPopoverWidth, std::min(kRowHeight * int(m_stations.size()) + 45, kMaxPopoverHeight));
    setContentSizeForViewInPopover(size);
    // The popover is resized live only while it is showing this page's navigation controller.
    if (PopoverController* popover = ContainerViewController::sharedInstance()->settingsPopoverController())
        if (popover->contentViewController() == navigationController() && navigationController())
            popover->setPopoverContentSize(size);
}
