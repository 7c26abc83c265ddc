/*
 * Loads the program catalog through a VEXO client in a chain of up to three requests (featured
 * programs, then the rest, then the station's own when a callsign is set), keeps each program once
 * in m_records, and builds per-tab lists of indexes into it. The selected tab decides which list
 * becomes m_current, and the grid reads m_current through numberOfRows and configureCell;
 * thumbnails come from a memory cache or from the image queue, whose answers are matched back to
 * records by index. Search on the all-programs tab filters folded titles on a worker thread and
 * posts the hits back, and a generation counter drops results from older searches or from a tab
 * the viewer has left. The grid, header and bars exist only between loadView and viewDidUnload, so
 * most methods check those pointers first.
 */
#include "ProgramListViewController.h"

#include "EpisodeThumbnailView.h"
#include "ProgramTitleFilter.h"
#include "SearchTextField.h"
#include "analytics/AnalyticsTracker.h"
// The hub's header keeps QPointers to these in inline accessors: they must be complete.
#include "app/ContainerViewController.h"
#include "app/TabBarViewiPad.h"
#include "core/RunLoop.h"
#include "core/WorkQueue.h"
#include "ui/Kit.h"
#include "ui/LoadingOverlay.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMutex>
#include <QPushButton>
#include <algorithm>

using namespace zrp;

namespace {
constexpr int kMargin = 24;
constexpr int kGap = 8;
constexpr int kTabWidth = 150;

// Guards the test hook, which setFilterHookForTesting writes on one thread and startSearch reads
// on worker threads.
QMutex& hookMutex()
{
    static QMutex m;
    return m;
}

std::function<void(const QString&)>& filterHook()
{
    static std::function<void(const QString&)> hook;
    return hook;
}

// selected is an index into names.
TabBarViewiPad* makeTabBar(const QStringList& names, const QString& objectName, int selected, QWidget* parent)
{
    auto* bar = new TabBarViewiPad(parent);
    bar->setObjectName(objectName);
    bar->setAccessibleName(QStringLiteral("Program categories"));
    for (const QString& name : names)
        bar->addButtonWithTitle(name);
    bar->setSelectedItem(selected);
    bar->hide(); // finishing the load shows the bar that applies
    return bar;
}

ContainerViewController* hub()
{
    return ContainerViewController::sharedInstance();
}
} // namespace

void ProgramListViewController::setFilterHookForTesting(std::function<void(const QString&)> hook)
{
    QMutexLocker lock(&hookMutex());
    filterHook() = std::move(hook);
}

ProgramListViewController::ProgramListViewController(bool searchEnabled, QObject* parent)
    : SectionViewController(parent), m_searchEnabled(searchEnabled), m_thumbnails(kThumbnailCacheKB)
{
    setObjectName(QStringLiteral("ProgramListViewController"));
    // The queue is a child of this object and reports back to it as its delegate.
    m_requests = new ImageRequestQueue(this, this);
}

ProgramListViewController::~ProgramListViewController()
{
    // Cancelling both clients first means no image or catalog answer comes in while this object is
    // being taken apart.
    m_requests->cancelRequests();
    if (m_vexoAPI)
        m_vexoAPI->cancelRequests();
    // Take the view down while this object is still whole: its children call back into it.
    unloadView();
}

QStringList ProgramListViewController::extendedButtonNames() const
{
    // The order fixes the tab indexes that selectSegment uses: 0 featured, 1 station, 2 more, 3
    // all programs.
    return {kFeatured, m_selectedStationName, kMore, kAllPrograms};
}

QList<VEXOProgram> ProgramListViewController::records(const QList<int>& indexes) const
{
    QList<VEXOProgram> out;
    out.reserve(indexes.size());
    // Each index is a position in m_records.
    for (int i : indexes)
        out.append(m_records.at(i));
    return out;
}

// ---- the view --------------------------------------------------------------------------------

QWidget* ProgramListViewController::loadView()
{
    auto* root = new QWidget;
    root->setObjectName(QStringLiteral("ProgramListView"));
    root->resize(preferredViewSize());
    root->installEventFilter(this);
    m_root = root;

    // With search enabled, the view opens on the all-programs tab: index 2 on the default bar, 3
    // on the extended one.
    if (m_searchEnabled)
        m_azTabSelected = true;
    m_defaultTabBarView =
        makeTabBar(m_defaultButtonNames, QStringLiteral("DefaultTabBar"), m_azTabSelected ? 2 : 0, root);
    m_extendedTabBarView =
        makeTabBar(extendedButtonNames(), QStringLiteral("ExtendedTabBar"), m_azTabSelected ? 3 : 0, root);
    // The starting segment name comes from the extended bar's selection, whichever bar ends up
    // shown.
    m_currentSegment = extendedButtonNames().value(m_extendedTabBarView->selectedItem());
    connect(m_defaultTabBarView, &TabBarViewiPad::selectedItemChanged, this,
            &ProgramListViewController::selectedItemChanged);
    connect(m_extendedTabBarView, &TabBarViewiPad::selectedItemChanged, this,
            &ProgramListViewController::selectedItemChanged);

    m_headerView = new ProgramsHeaderView(root);
    m_headerView->setDelegate(this);
    m_headerView->setTitle(m_currentSegment);
    m_headerView->hide(); // until the list has loaded
    connect(m_headerView, &ProgramsHeaderView::searchFieldLeft, this, [this] {
        if (m_gridView)
            m_gridView->setFocus(Qt::OtherFocusReason);
    });

    m_gridView = new ProgramGridView(root);
    m_gridView->setDataSource(this);
    m_gridView->installEventFilter(this);
    connect(m_gridView, &ProgramGridView::itemActivated, this, &ProgramListViewController::openItem);
    connect(m_gridView, &ProgramGridView::searchRequested, this,
            &ProgramListViewController::searchButtonTouched);

    // Tab moves through the search button, the search field, both bars and then the grid; only the
    // visible bar takes focus.
    QWidget::setTabOrder(m_headerView->searchButton(), m_headerView->searchTextField());
    QWidget::setTabOrder(m_headerView->searchTextField(), m_defaultTabBarView);
    QWidget::setTabOrder(m_defaultTabBarView, m_extendedTabBarView);
    QWidget::setTabOrder(m_extendedTabBarView, m_gridView);
    layoutViews();

    if (m_searchEnabled) {
        // Before the list has loaded, this only sets the tab flags and logs the page;
        // programsDidLoad later shows the matching list.
        selectSegment(kAllPrograms);
        m_headerView->showSearchField(false);
    }
    return root;
}

void ProgramListViewController::viewDidUnload()
{
    m_headerView = nullptr;
    m_defaultTabBarView = nullptr;
    m_extendedTabBarView = nullptr;
    m_gridView = nullptr;
    m_root = nullptr;
}

void ProgramListViewController::layoutViews()
{
    if (!m_root || !m_headerView || !m_gridView)
        return;
    const int w = m_root->width();
    const int h = m_root->height();
    m_headerView->setGeometry(0, 0, w, ProgramsHeaderView::kHeight);
    const int tabY = ProgramsHeaderView::kHeight + kGap;
    const int tabH = ui::Theme::minimumTouchTarget;
    // The default bar has three tabs and the extended bar four, each kTabWidth wide, narrowed to
    // fit inside the margins.
    m_defaultTabBarView->setGeometry(kMargin, tabY, std::min(w - 2 * kMargin, 3 * kTabWidth), tabH);
    m_extendedTabBarView->setGeometry(kMargin, tabY, std::min(w - 2 * kMargin, 4 * kTabWidth), tabH);
    const int gridY = tabY + tabH + kGap;
    // The grid takes whatever height remains under the tabs, never less than zero.
    m_gridView->setGeometry(0, gridY, w, std::max(0, h - gridY));
}

bool ProgramListViewController::eventFilter(QObject* watched, QEvent* event)
{
    // Both the root and the grid report here: a root resize lays the children out again, and a
    // grid resize may change how many items fit in a row.
    if (event->type() == QEvent::Resize) {
        if (watched == m_root)
            layoutViews();
        else if (m_gridView && watched == m_gridView)
            updateProgramsPerRow();
    } else if (event->type() == QEvent::KeyPress && m_gridView && watched == m_gridView) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Escape and Backspace are consumed, so the grid never sees them.
        if (key->key() == Qt::Key_Escape || key->key() == Qt::Key_Backspace) {
            leaveGrid();
            return true;
        }
    }
    return SectionViewController::eventFilter(watched, event);
}

void ProgramListViewController::leaveGrid()
{
    // Back up from the grid: to the search when it is open, else to the tabs.
    if (m_headerView && m_headerView->searchTextField()->isVisible()) {
        m_headerView->searchTextField()->setFocus(Qt::OtherFocusReason);
        return;
    }
    if (TabBarViewiPad* bar = visibleTabBar())
        bar->setFocus(Qt::OtherFocusReason);
}

void ProgramListViewController::updateProgramsPerRow()
{
    if (!m_gridView)
        return;
    // The table's width, not the viewport's: a scroll bar coming and going must not reflow
    // the rows (the items' transparent margins take the scroll bar's few points).
    const int perRow = std::max(1, m_gridView->width() / ZRPProgramCelliPad::kItemWidth);
    if (perRow == m_perRow)
        return;
    m_perRow = perRow;
    if (m_loaded)
        reloadGrid(false);
}

// ---- loading ---------------------------------------------------------------------------------

void ProgramListViewController::viewWillAppear(bool)
{
    // Only the first appearance starts the load.
    if (m_listsCreated)
        return; // later appearances keep the lists
    m_listsCreated = true;
    // An empty callsign is treated the same as none.
    if (m_callsign && m_callsign->isEmpty())
        m_callsign.reset();
    m_vexoAPI = new VEXOClientAPI(this);
    m_vexoAPI->setDelegate(this);
    if (auto* h = hub(); h && h->loadingView())
        h->loadingView()->show(false);
    // First link of the chain; the request id of each answer picks the next step in
    // didFindResults.
    m_vexoAPI->getProgramsByProducerName(VEXOProgram::kNetworkProducer, kFeaturedRequest);
}

QList<int> ProgramListViewController::append(const QList<VEXOProgram>& programs)
{
    QList<int> added;
    for (const VEXOProgram& p : programs) {
        // A record's index is its position in m_records; the tab lists hold these indexes, so a
        // program that appears in two lists is stored only once.
        added.append(int(m_records.size()));
        m_records.append(p);
    }
    return added;
}

void ProgramListViewController::didFindResults(const QString& requestId, const VEXOResults& results)
{
    // Once the client has been released, late answers are ignored.
    if (!m_vexoAPI)
        return;
    if (requestId == kFeaturedRequest) {
        m_featured += append(results.programs);
        if (m_callsign)
            m_vexoAPI->getProgramsWithoutProducerNameInList(
                QStringList{VEXOProgram::kNetworkProducer, *m_callsign}.join(QLatin1Char(',')), kMoreRequest);
        else
            m_vexoAPI->getProgramsWithoutProducerName(VEXOProgram::kNetworkProducer, kMoreRequest);
    } else if (requestId == kMoreRequest) {
        m_local += append(results.programs);
        if (m_callsign)
            m_vexoAPI->getProgramsByProducerName(*m_callsign, kLocalRequest);
        else
            programsDidLoad();
    } else if (requestId == kLocalRequest) {
        // The station's own programs appear both in its tab and among the featured ones.
        const QList<int> added = append(results.programs);
        m_myLocal += added;
        m_featured += added;
        programsDidLoad();
    }
}

void ProgramListViewController::didFail(const QString&, const zrp::Error&)
{
    // A failure at any step ends the whole chain and reports the failed load to the hub.
    releaseClient();
    hideLoading();
    if (auto* h = hub())
        h->loadFailed(this);
}

void ProgramListViewController::releaseClient()
{
    if (!m_vexoAPI)
        return;
    m_vexoAPI->cancelRequests();
    // We are inside its callback: let it return before it goes.
    m_vexoAPI->deleteLater();
    // Clearing the pointer is what makes didFindResults drop anything that still arrives.
    m_vexoAPI = nullptr;
}

void ProgramListViewController::hideLoading()
{
    if (auto* h = hub(); h && h->loadingView())
        h->loadingView()->hide(true);
}

void ProgramListViewController::programsDidLoad()
{
    // The all-programs list is featured plus more; the station's programs come in through
    // featured.
    m_all = m_featured + m_local;
    const auto byTitle = [this](int a, int b) {
        // Case-insensitive title order; stable_sort keeps arrival order for equal titles.
        return m_records.at(a).title().compare(m_records.at(b).title(), Qt::CaseInsensitive) < 0;
    };
    for (QList<int>* list : {&m_featured, &m_local, &m_myLocal, &m_all})
        std::stable_sort(list->begin(), list->end(), byTitle);
    // The folded titles follow m_all's sorted order, so a hit's position maps back through m_all;
    // the shared pointer lets a running search keep its copy after a later load replaces it.
    auto titles = std::make_shared<std::vector<std::u32string>>();
    titles->reserve(size_t(m_all.size()));
    for (int i : m_all)
        titles->push_back(ProgramTitleFilter::fold(m_records.at(i).title()));
    m_allTitles = std::move(titles);
    m_loaded = true;

    releaseClient();
    hideLoading();
    // The extended bar, with its station tab, is shown only when the station has programs of its
    // own.
    const bool station = !m_myLocal.isEmpty();
    if (m_extendedTabBarView && m_defaultTabBarView) {
        m_extendedTabBarView->setVisible(station);
        m_defaultTabBarView->setVisible(!station);
    }
    m_current = shownList();
    m_appliedGeneration = m_searchGeneration;
    reloadGrid(true);
    // Typed while loading: the search runs now over the complete list.
    if (m_azTabSelected && !m_currentSearchText.isEmpty())
        startSearch(m_currentSearchText);
    if (m_headerView) {
        m_headerView->show();
        if (m_azTabSelected)
            m_headerView->showSearchField(false);
    }
}

// ---- tabs ------------------------------------------------------------------------------------

TabBarViewiPad* ProgramListViewController::visibleTabBar() const
{
    if (m_extendedTabBarView && !m_extendedTabBarView->isHidden())
        return m_extendedTabBarView;
    return m_defaultTabBarView;
}

// Precedence: all programs, then the station's list (only with a station name), then more, else
// featured.
const QList<int>& ProgramListViewController::shownList() const
{
    if (m_azTabSelected)
        return m_all;
    if (m_myLocalTabSelected && !m_selectedStationName.isEmpty())
        return m_myLocal;
    if (m_localTabSelected)
        return m_local;
    return m_featured;
}

void ProgramListViewController::selectedItemChanged(int index)
{
    const bool extended = m_extendedTabBarView && !m_extendedTabBarView->isHidden();
    // The name comes from whichever bar is on screen; an index beyond its names yields an empty
    // name, which is ignored.
    const QString name = (extended ? extendedButtonNames() : m_defaultButtonNames).value(index);
    if (!name.isEmpty())
        selectSegment(name);
}

void ProgramListViewController::selectSegment(const QString& name)
{
    m_currentSegment = name;
    if (m_headerView) {
        m_headerView->setTitle(name);
        m_headerView->showSearchButton();
    }
    const bool extended = m_extendedTabBarView && !m_extendedTabBarView->isHidden();
    const QStringList names = extended ? extendedButtonNames() : m_defaultButtonNames;
    // A name missing from the current bar gives -1, which clears every flag below, so shownList
    // falls back to featured.
    const int index = int(names.indexOf(name));
    if (TabBarViewiPad* bar = extended ? m_extendedTabBarView.data() : m_defaultTabBarView.data();
        bar && index >= 0)
        bar->setSelectedItem(index);
    if (extended) {
        // Extended bar: 3 all, 2 more, 1 station, 0 featured; default bar: 2 all, 1 more, 0
        // featured.
        m_azTabSelected = index == 3;
        m_localTabSelected = index == 2;
        m_myLocalTabSelected = index == 1;
        m_featuredTabSelected = index == 0;
    } else {
        m_azTabSelected = index == 2;
        m_localTabSelected = index == 1;
        m_featuredTabSelected = index == 0;
    }

    QString path = QStringLiteral("/program_list/featured");
    if (name == m_selectedStationName)
        path = QStringLiteral("/program_list/%1").arg(m_selectedStationName);
    else if (name == kAllPrograms)
        path = QStringLiteral("/program_list/all");
    else if (name == kMore)
        path = QStringLiteral("/program_list/more");
    AnalyticsTracker::sharedInstance()->trackPageview(path);

    // A search still under way belongs to the tab the viewer left.
    m_appliedGeneration = ++m_searchGeneration;
    // Before the load only the flags change; programsDidLoad picks the list from them.
    if (!m_loaded)
        return;
    m_current = shownList();
    reloadGrid(true);
}

// ---- search ----------------------------------------------------------------------------------

void ProgramListViewController::searchButtonTouched()
{
    if (!m_headerView)
        return;
    // Already on all programs, only the field opens; from another tab the tab switches first.
    if (m_currentSegment == kAllPrograms) {
        m_headerView->showSearchField(true);
        return;
    }
    selectSegment(kAllPrograms);
    m_headerView->showSearchField(false);
}

void ProgramListViewController::searchTextChanged(const QString& text)
{
    // Typing counts only on the all-programs tab.
    if (m_currentSegment != kAllPrograms)
        return;
    m_currentSearchText = text;
    startSearch(text);
}

void ProgramListViewController::startSearch(const QString& text)
{
    // The generation goes up even before the load, so any earlier search's result is dropped; the
    // text is kept in m_currentSearchText for programsDidLoad to run.
    const quint64 generation = ++m_searchGeneration;
    if (!m_loaded)
        return; // finishing runs the last text
    // The worker gets its own copies of the title pointer and index list and touches no member of
    // this object.
    auto titles = m_allTitles;
    const QList<int> all = m_all;
    QPointer<ProgramListViewController> self(this);
    WorkQueue::concurrent([self, titles, all, text, generation] {
        {
            QMutexLocker lock(&hookMutex());
            if (filterHook()) {
                // The hook is copied under the lock and called after unlocking, so a hook that
                // blocks does not hold the mutex.
                auto hook = filterHook();
                lock.unlock();
                hook(text);
            }
        }
        QList<int> result;
        // Hits are positions in titles, which are also positions in all, and these map to record
        // indexes.
        const QList<int> hits = ProgramTitleFilter::filter(*titles, text);
        result.reserve(hits.size());
        for (int i : hits)
            result.append(all.at(i));
        // The result goes back to the main loop; the QPointer drops it when this controller is
        // gone.
        RunLoop::post([self, generation, result] {
            if (self)
                self->applySearchResult(generation, result);
        });
    });
}

void ProgramListViewController::applySearchResult(quint64 generation, const QList<int>& result)
{
    // Searches finish in any order; only the latest one typed may reach the grid.
    if (generation != m_searchGeneration || !m_azTabSelected) {
        // Counts the results thrown away; a tab change also raises the generation, so a search
        // started on the old tab is dropped here.
        ++m_staleResultsDropped;
        return;
    }
    m_appliedGeneration = generation;
    m_current = result;
    reloadGrid(false);
}

// ---- the grid --------------------------------------------------------------------------------

void ProgramListViewController::reloadGrid(bool toTop)
{
    if (!m_gridView)
        return;
    // The item layout is set before the reload, so the highlight is clamped to the new count
    // first.
    m_gridView->setItemLayout(int(m_current.size()), m_perRow);
    if (toTop)
        m_gridView->scrollToTop();
    m_gridView->reloadData();
    emit gridReloaded();
}

int ProgramListViewController::numberOfRows()
{
    // Rounds up: 10 items at 4 per row give (10 + 3) / 4 = 3 rows.
    return int((m_current.size() + m_perRow - 1) / m_perRow);
}

void ProgramListViewController::configureCell(ZRPProgramCelliPad* cell, int row)
{
    const int start = row * m_perRow;
    // The last row may be short: row 2 of 10 items at 4 per row starts at 8 and holds min(4, 2) =
    // 2.
    const int count = int(std::min<qsizetype>(m_perRow, m_current.size() - start));
    cell->setDelegate(this);
    cell->setSlotCount(m_perRow);
    cell->setVisibleProgramsNumber(std::max(0, count));
    for (int i = 0; i < count; ++i) {
        const int record = m_current.at(start + i);
        if (cell->recordAt(i) == record)
            continue; // already showing it, image and all
        cell->setRecordAt(i, record);
        EpisodeThumbnailView* item = cell->programsArray().at(i);
        const VEXOProgram& program = m_records.at(record);
        item->setProgramTitle(program.title());
        item->setEpisodeTitle(QString());
        item->resetEpisodeImage();
        // The memory cache comes first; otherwise the queue returns the disk-cached image at once
        // (or none) and starts the download anyway.
        if (const QImage* image = m_thumbnails.object(record)) {
            item->setEpisodeImage(*image);
            continue;
        }
        const QImage cached =
            m_requests->enqueueRequestForURLString(program.thumbnailURL(), QString::number(record));
        if (!cached.isNull()) {
            item->setEpisodeImage(cacheThumbnail(record, cached));
        }
    }
}

void ProgramListViewController::downloadDidFinishDownloadingData(const QByteArray& data,
                                                                 const QString& identifier)
{
    bool ok = false;
    const int record = identifier.toInt(&ok);
    // Identifiers that do not parse, or that name no record, are ignored.
    if (!ok || record < 0 || record >= m_records.size())
        return;
    const QImage decoded = QImage::fromData(data);
    if (decoded.isNull())
        return;
    // The image is cached even when no item shows it now, so the next configureCell finds it.
    const QImage image = cacheThumbnail(record, decoded);
    if (!m_gridView)
        return;
    // The first item on screen showing that record takes it; none: the cache serves it later.
    for (ZRPProgramCelliPad* cell : m_gridView->visibleCells()) {
        for (int i = 0; i < cell->visibleProgramsNumber(); ++i) {
            if (cell->recordAt(i) == record) {
                cell->programsArray().at(i)->setEpisodeImage(image);
                return;
            }
        }
    }
}

QImage ProgramListViewController::cacheThumbnail(int record, const QImage& image)
{
    // Catalog thumbnails come larger than they are shown; kept at the size drawn, a screenful
    // of them costs a few megabytes instead of tens.
    const qreal ratio = m_root ? m_root->devicePixelRatioF() : 1.0;
    // The target size is in device pixels: at a ratio of 2 it is twice the drawn size in each
    // direction.
    const QSize shown = QSize(EpisodeThumbnailView::kImageWidth, EpisodeThumbnailView::kImageHeight) * ratio;
    QImage kept = image.width() > shown.width() || image.height() > shown.height()
                      ? image.scaled(shown, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                      : image;
    // Cost is in kilobytes, at least 1, so even tiny images count against the cache.
    const int cost = std::max<int>(1, int(kept.sizeInBytes() / 1024));
    m_thumbnails.insert(record, new QImage(kept), cost);
    return kept;
}

void ProgramListViewController::cellDidTapItemAtIndex(ZRPProgramCelliPad* cell, int index)
{
    if (!cell || cell->row() < 0 || index < 0)
        return;
    // The slot in the tapped cell becomes a position in m_current as row * perRow + index;
    // openItem checks its range.
    openItem(cell->row() * m_perRow + index);
}

void ProgramListViewController::openItem(int index)
{
    // index is a position in m_current, which holds record indexes.
    if (index < 0 || index >= m_current.size())
        return;
    if (auto* h = hub())
        h->loadProgram(m_records.at(m_current.at(index)));
}
