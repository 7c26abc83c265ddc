/*
 * Shows one segment at a time of a map of named record lists (episodes or programs) as thumbnail
 * views inside a scroll area, laid out either as a horizontal band of one or two rows or as a
 * vertical grid. loadEpisodes replaces every segment, while changeSegment rebuilds only the one
 * chosen. Each thumbnail's image is requested under an identifier "segment|index", which the
 * download callback splits to find the view again. A view's tag is its record's position in
 * m_allVideos, which thumbnailTouched uses to post the record through the notification center. The
 * selection is a segment name plus an index within it, moved by the arrow keys.
 */
#include "SegmentedEpisodeSliderView.h"

#include "EpisodeThumbnailView.h"
#include "catalog/VEXOEpisode.h"
#include "catalog/VEXOProgram.h"
#include "core/NotificationCenter.h"
#include "ui/FocusRing.h"
#include "ui/Kit.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QScroller>
#include <QScrollerProperties>
#include <QVariantMap>
#include <algorithm>

using namespace zrp::ui;

namespace {
// Only a width of exactly 768 counts as portrait, and only a height of exactly 198 gives a one-row
// band; any other height gives two rows.
constexpr int kPortraitWidth = 768;
constexpr int kOneRowHeight = 198;
constexpr int kEdgeFadeWidth = 24;

// An exact type comparison: a variant holding anything but a VEXOEpisode counts as not an episode.
bool isEpisode(const QVariant& record)
{
    return record.metaType() == QMetaType::fromType<VEXOEpisode>();
}

std::optional<QString> recordTitle(const QVariant& record)
{
    if (isEpisode(record))
        return record.value<VEXOEpisode>().title();
    if (record.metaType() == QMetaType::fromType<VEXOProgram>())
        return record.value<VEXOProgram>().title();
    return std::nullopt;
}

// Stretched to kEdgeFadeWidth and transparent to the mouse, so touches on the edges still reach
// the thumbnails underneath.
QLabel* edgeFade(const QString& resource, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setPixmap(QPixmap(resource));
    label->setScaledContents(true);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    label->setFixedWidth(kEdgeFadeWidth);
    return label;
}
} // namespace

SegmentedEpisodeSliderView::SegmentedEpisodeSliderView(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("SegmentedEpisodeSliderView"));
    setAccessibleName(QStringLiteral("Videos"));
    setFocusPolicy(Qt::StrongFocus);
    m_requests = new ImageRequestQueue(this, this);

    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // The content widget is sized by layoutThumbnails itself; the scroll area only scrolls over
    // it.
    m_scroll->setWidgetResizable(false);
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->setStyleSheet(
        QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    m_content = new QWidget;
    m_content->setObjectName(QStringLiteral("SliderContent"));
    m_scroll->setWidget(m_content);
    QScroller::grabGesture(m_scroll->viewport(), QScroller::LeftMouseButtonGesture);
    // A touch reaches the thumbnail at once; a drag that follows still scrolls.
    QScrollerProperties props = QScroller::scroller(m_scroll->viewport())->scrollerProperties();
    props.setScrollMetric(QScrollerProperties::MousePressEventDelay, 0.0);
    QScroller::scroller(m_scroll->viewport())->setScrollerProperties(props);

    auto* left = edgeFade(QStringLiteral(":/Gradient-Left.png"), this);
    left->setObjectName(QStringLiteral("SliderFadeLeft"));
    auto* right = edgeFade(QStringLiteral(":/Gradient-Right.png"), this);
    right->setObjectName(QStringLiteral("SliderFadeRight"));
    m_focusRing = new FocusRing(this);
    m_focusRing->setObjectName(QStringLiteral("SliderFocusRing"));
    m_focusRing->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_focusRing->hide();
}

SegmentedEpisodeSliderView::~SegmentedEpisodeSliderView()
{
    // Pending image requests are cancelled before the views they address go away.
    cancelRequests();
}

void SegmentedEpisodeSliderView::cancelRequests()
{
    m_requests->cancelRequests();
}

void SegmentedEpisodeSliderView::setTextLayout(int layout)
{
    m_textLayout = layout;
    // Layout 2 uses 3 landscape columns and any other uses 4; portrait always uses 2. Layout 2
    // also forces the grid in isGridLayout.
    m_landscapeColumnCount = layout == 2 ? 3 : 4;
    m_portraitColumnCount = 2;
}

QList<EpisodeThumbnailView*> SegmentedEpisodeSliderView::episodeThumbnailViews(const QString& segment) const
{
    QList<EpisodeThumbnailView*> out;
    for (const auto& v : m_episodeThumbnailViews.value(segment))
        out << v.data();
    return out;
}

EpisodeThumbnailView* SegmentedEpisodeSliderView::thumbnailAt(const QString& segment, int index) const
{
    const auto it = m_episodeThumbnailViews.constFind(segment);
    // An unknown segment or an index out of range, such as the -1 of no selection, gives null, so
    // callers holding stale identifiers do nothing.
    if (it == m_episodeThumbnailViews.cend() || index < 0 || index >= it->size())
        return nullptr;
    return it->at(index).data();
}

void SegmentedEpisodeSliderView::loadEpisodes(const Segments& videos, const QString& segment, int textLayout)
{
    // Answers still on the way belong to the records being replaced.
    cancelRequests();
    setTextLayout(textLayout);
    m_videos = videos;
    m_allVideos.clear();
    m_currentSegment = segment;
    // Restarts the tags at 0 together with the cleared m_allVideos, keeping each tag equal to its
    // record's position there.
    m_currentEpisodeIndex = 0;
    // Runs before the old views are deleted, because it needs the view to unmark; it leaves the
    // index at -1, so nothing is shown as selected after a full load.
    deselectCurrentEpisode();
    // Segments that are not loaded again leave the screen with their thumbnails.
    for (const QString& name : m_episodeThumbnailViews.keys()) {
        if (!videos.contains(name)) {
            clearSegmentViews(name);
            m_episodeThumbnailViews.remove(name);
        }
    }
    for (auto it = videos.cbegin(); it != videos.cend(); ++it) {
        // Every segment in the new map is built now, not only the current one; the others are
        // built hidden, and an empty list leaves an empty entry.
        clearSegmentViews(it.key());
        if (!it.value().isEmpty())
            buildThumbnails(it.key(), it.value());
    }
    layoutThumbnails();
}

void SegmentedEpisodeSliderView::clearSegmentViews(const QString& segment)
{
    auto it = m_episodeThumbnailViews.find(segment);
    if (it == m_episodeThumbnailViews.end())
        return;
    for (const auto& v : *it)
        delete v.data();
    it->clear();
}

void SegmentedEpisodeSliderView::buildThumbnails(const QString& segment, const QVariantList& records)
{
    // operator[] creates the segment's entry when it is absent.
    auto& views = m_episodeThumbnailViews[segment];
    // The first record decides how the whole list is shown.
    const bool episodes = !records.isEmpty() && isEpisode(records.first());
    for (int i = 0; i < records.size(); ++i) {
        const QVariant& r = records.at(i);
        auto* view = new EpisodeThumbnailView(m_content);
        QString thumbnail;
        if (episodes) {
            const VEXOEpisode e = r.value<VEXOEpisode>();
            thumbnail = e.thumbnailURL().value_or(QString());
            // Layout 1 puts the episode's title in the program title slot; other layouts show the
            // program's title above the episode's.
            if (m_textLayout == 1) {
                view->setProgramTitle(e.title().value_or(QString()));
            } else {
                view->setProgramTitle(e.program() ? e.program()->title() : QString());
                view->setEpisodeTitle(e.title().value_or(QString()));
            }
        } else {
            const VEXOProgram p = r.value<VEXOProgram>();
            thumbnail = p.thumbnailURL();
            view->setProgramTitle(p.title());
        }
        m_allVideos.append(r);
        // Both m_allVideos and this counter grow by one per record, so the tag is always the index
        // of r in m_allVideos.
        view->setTag(m_currentEpisodeIndex++);
        views.append(view);
        // A segment rebuilt while it holds the selection keeps showing it.
        view->setSelected(segment == m_segmentForSelectedEpisode && i == m_selectedEpisodeIndex);
        connect(view, &EpisodeThumbnailView::touched, this, &SegmentedEpisodeSliderView::thumbnailTouched);
        // E.g. the record at position 3 of segment "Recent" is requested as "Recent|3".
        enqueueRequestForURLString(thumbnail, QStringLiteral("%1|%2").arg(segment).arg(i));
        // Only the current segment's views are shown.
        view->setVisible(segment == m_currentSegment);
    }
}

void SegmentedEpisodeSliderView::changeSegment(const QString& segment)
{
    // The old segment's views are only hidden; they stay in the map.
    for (const auto& v : m_episodeThumbnailViews.value(m_currentSegment))
        if (v)
            v->hide();
    m_currentSegment = segment;
    // The chosen segment is rebuilt each time: fresh views, new image requests, and its records
    // appended to m_allVideos again under new tags.
    clearSegmentViews(segment);
    const QVariantList records = m_videos.value(segment);
    if (!records.isEmpty())
        buildThumbnails(segment, records);
    if (m_scroll) {
        m_scroll->horizontalScrollBar()->setValue(0);
        m_scroll->verticalScrollBar()->setValue(0);
    }
    layoutThumbnails();
}

void SegmentedEpisodeSliderView::enqueueRequestForURLString(const QString& url, const QString& identifier)
{
    // The thumbnail shows its placeholder from birth; a cached image replaces it at once.
    const QImage cached = m_requests->enqueueRequestForURLString(url, identifier);
    if (cached.isNull())
        return;
    // lastIndexOf splits at the final bar, so a segment name that itself holds "|" still parses:
    // "A|B|7" gives segment "A|B", index 7.
    const int bar = int(identifier.lastIndexOf(QLatin1Char('|')));
    if (auto* view = thumbnailAt(identifier.left(bar), identifier.mid(bar + 1).toInt()))
        view->setEpisodeImage(cached);
}

void SegmentedEpisodeSliderView::downloadDidFinishDownloadingData(const QByteArray& data,
                                                                  const QString& identifier)
{
    const int bar = int(identifier.lastIndexOf(QLatin1Char('|')));
    // Malformed identifiers are ignored.
    if (bar < 0)
        return;
    bool ok = false;
    const int index = identifier.mid(bar + 1).toInt(&ok);
    if (!ok)
        return;
    EpisodeThumbnailView* view = thumbnailAt(identifier.left(bar), index);
    // An answer whose view no longer exists (its segment was cleared) is dropped.
    if (!view)
        return;
    const QImage image = QImage::fromData(data);
    // Data that does not decode leaves the placeholder in place.
    if (!image.isNull())
        view->setEpisodeImage(image);
}

void SegmentedEpisodeSliderView::thumbnailTouched(EpisodeThumbnailView* view)
{
    if (!view)
        return;
    // The position within the current segment, which differs from the tag once m_allVideos holds
    // other segments' records.
    const int index = int(episodeThumbnailViews(m_currentSegment).indexOf(view));
    if (index < 0 || view->tag() < 0 || view->tag() >= m_allVideos.size())
        return;
    deselectCurrentEpisode();
    setSelectedIndex(index);
    QVariantMap payload;
    payload.insert(QStringLiteral("itemData"), m_allVideos.at(view->tag()));
    payload.insert(QStringLiteral("itemView"), QVariant::fromValue<QObject*>(view));
    // The payload carries the record under "itemData" and the touched view under "itemView".
    zrp::NotificationCenter::defaultCenter().post(kItemTapNotification, payload);
}

void SegmentedEpisodeSliderView::setSelectedIndex(int index)
{
    // The selection is recorded even when no view sits at the index; nothing is then marked.
    m_selectedEpisodeIndex = index;
    m_segmentForSelectedEpisode = m_currentSegment;
    if (auto* view = thumbnailAt(m_currentSegment, index)) {
        view->setSelected(true);
        // Zero margins: the band or grid scrolls just far enough to show the view whole.
        m_scroll->ensureWidgetVisible(view, 0, 0);
    }
}

void SegmentedEpisodeSliderView::selectEpisode(const VEXOEpisode& episode)
{
    deselectCurrentEpisode();
    // An episode without a title only clears the selection.
    if (!episode.title())
        return;
    const auto views = episodeThumbnailViews(m_currentSegment);
    for (int i = 0; i < views.size(); ++i) {
        const int tag = views.at(i) ? views.at(i)->tag() : -1;
        if (tag < 0 || tag >= m_allVideos.size())
            continue;
        // The first view of the current segment whose record has the same title is selected;
        // program records compare by their own title.
        if (recordTitle(m_allVideos.at(tag)) == episode.title()) {
            setSelectedIndex(i);
            return;
        }
    }
}

void SegmentedEpisodeSliderView::deselectCurrentEpisode()
{
    if (auto* view = thumbnailAt(m_segmentForSelectedEpisode, m_selectedEpisodeIndex))
        view->setSelected(false);
    // Only the index is reset; the segment name stays.
    m_selectedEpisodeIndex = -1;
}

bool SegmentedEpisodeSliderView::isGridLayout() const
{
    // The grid is used when the view is exactly 768 wide or the text layout is 2; otherwise the
    // band.
    return width() == kPortraitWidth || m_textLayout == 2;
}

int SegmentedEpisodeSliderView::columnCount() const
{
    if (isGridLayout())
        return width() == kPortraitWidth ? m_portraitColumnCount : m_landscapeColumnCount;
    return std::max(1, width() / EpisodeThumbnailView::kCellWidth);
}

void SegmentedEpisodeSliderView::layoutThumbnails()
{
    // The band scrolls by touch and keys only; the grid shows a thin bar while it can scroll.
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(isGridLayout() ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    m_scroll->setGeometry(rect());
    const auto views = episodeThumbnailViews(m_currentSegment);
    const int n = int(views.size());
    const int viewportWidth = std::max(1, m_scroll->viewport()->width());
    if (isGridLayout()) {
        const int columns = std::max(1, columnCount());
        // Cells are at least kCellWidth wide and each thumbnail is centred in its cell; rows round
        // up, e.g. 5 views in 2 columns need 3 rows.
        const int cellWidth = std::max(EpisodeThumbnailView::kCellWidth, viewportWidth / columns);
        const int rows = (n + columns - 1) / columns;
        m_content->resize(cellWidth * columns, rows * EpisodeThumbnailView::kCellHeight);
        for (int i = 0; i < n; ++i)
            if (views[i])
                views[i]->move((i % columns) * cellWidth + (cellWidth - EpisodeThumbnailView::kCellWidth) / 2,
                               (i / columns) * EpisodeThumbnailView::kCellHeight);
    } else {
        // The band fills columns first: view i goes to column i / rows, row i % rows; e.g. with 2
        // rows, 5 views take 3 columns and view 3 sits at column 1, row 1. The content is at least
        // the viewport wide.
        const int rows = height() == kOneRowHeight ? 1 : 2;
        const int columns = (n + rows - 1) / rows;
        m_content->resize(std::max(viewportWidth, columns * EpisodeThumbnailView::kCellWidth),
                          rows * EpisodeThumbnailView::kCellHeight);
        for (int i = 0; i < n; ++i)
            if (views[i])
                views[i]->move((i / rows) * EpisodeThumbnailView::kCellWidth,
                               (i % rows) * EpisodeThumbnailView::kCellHeight);
    }
    for (const auto& v : views)
        if (v)
            v->show();
    // The fades are found by object name, as no member points at them; they show only in the band
    // and are raised above the scroll area.
    if (auto* left = findChild<QLabel*>(QStringLiteral("SliderFadeLeft"), Qt::FindDirectChildrenOnly)) {
        left->setGeometry(0, 0, kEdgeFadeWidth, height());
        left->setVisible(!isGridLayout());
        left->raise();
    }
    if (auto* right = findChild<QLabel*>(QStringLiteral("SliderFadeRight"), Qt::FindDirectChildrenOnly)) {
        right->setGeometry(width() - kEdgeFadeWidth, 0, kEdgeFadeWidth, height());
        right->setVisible(!isGridLayout());
        right->raise();
    }
    // The focus ring covers the whole view above everything; focusInEvent and focusOutEvent show
    // and hide it.
    m_focusRing->setGeometry(rect());
    m_focusRing->raise();
}

void SegmentedEpisodeSliderView::focusInEvent(QFocusEvent* e)
{
    QWidget::focusInEvent(e);
    m_focusRing->setGeometry(rect());
    m_focusRing->show();
    m_focusRing->raise();
}

void SegmentedEpisodeSliderView::focusOutEvent(QFocusEvent* e)
{
    QWidget::focusOutEvent(e);
    m_focusRing->hide();
}

void SegmentedEpisodeSliderView::resizeEvent(QResizeEvent*)
{
    layoutThumbnails();
}

void SegmentedEpisodeSliderView::moveSelection(int delta)
{
    const auto views = episodeThumbnailViews(m_currentSegment);
    if (views.isEmpty())
        return;
    // A selection in another segment counts as none, so the first arrow key selects view 0.
    const int from = m_segmentForSelectedEpisode == m_currentSegment ? m_selectedEpisodeIndex : -1;
    // Clamped at both ends; e.g. 5 views with view 4 selected and a step of +2 stay on 4, and the
    // unchanged index returns early.
    const int to = from < 0 ? 0 : std::clamp(from + delta, 0, int(views.size()) - 1);
    if (to == from)
        return;
    deselectCurrentEpisode();
    setSelectedIndex(to);
}

void SegmentedEpisodeSliderView::keyPressEvent(QKeyEvent* e)
{
    const bool grid = isGridLayout();
    // In the column-first band, Left and Right step by the row count (one column) and Up and Down
    // by 1; in the grid, Left and Right step by 1 and Up and Down by the column count.
    const int rows = grid ? 1 : (height() == kOneRowHeight ? 1 : 2);
    const int columns = grid ? std::max(1, columnCount()) : 1;
    switch (e->key()) {
    case Qt::Key_Left:
        moveSelection(grid ? -1 : -rows);
        break;
    case Qt::Key_Right:
        moveSelection(grid ? 1 : rows);
        break;
    case Qt::Key_Up:
        moveSelection(grid ? -columns : -1);
        break;
    case Qt::Key_Down:
        moveSelection(grid ? columns : 1);
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        // Enter, Return and Space act like a touch on the selected view, but only while the
        // selection lies in the current segment; thumbnailTouched ignores a null view.
        if (m_segmentForSelectedEpisode == m_currentSegment)
            thumbnailTouched(thumbnailAt(m_currentSegment, m_selectedEpisodeIndex));
        break;
    default:
        // Any other key goes to QWidget's handling.
        QWidget::keyPressEvent(e);
    }
}
