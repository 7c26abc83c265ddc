/*
 * Airdate list of the schedule screen. ScheduleTableViewController is the TableView's data source:
 * it builds a ScheduleAirdateCell for each row and tracks at most one expanded row in
 * m_selectedRow. Expanding a row gives it reminder and share buttons; reminder clicks go through
 * an AlertView confirmation to the shared ScheduleEventsManager, and then reloadData rebuilds the
 * rows while keeping the scroll position. Each row paints itself, with time, duration, badges and
 * an alarm mark on the left and the title, episode and wrapped description on the right. A scroll
 * asked for before the table is shown waits in m_pendingScrollRow until the table's Show event.
 */
#include "ScheduleTableViewController.h"

#include "app/ContainerViewController.h"
#include "browse/ZRPShareableItem.h"
#include "core/Clock.h"
#include "core/RunLoop.h"
#include "schedule/ScheduleEventsManager.h"
#include "schedule/TimeUtil.h"
#include "ui/AlertView.h"
#include "ui/Kit.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollBar>
#include <QTextLayout>

using namespace zrp;
using namespace zrp::ui;

namespace {

// Column geometry: the 124-wide time column starts at 16, and the text column starts at 156,
// leaving a 16-pixel gap.
constexpr int kTimeX = 16;
constexpr int kTimeWidth = 124;
constexpr int kTextX = 156;
constexpr int kRightMargin = 16;

ScheduleEventsManager* reminders()
{
    return ScheduleEventsManager::sharedInstance();
}

// An airdate has started when its start is strictly before the shared Clock's now.
bool hasStarted(const DTVAirdate& airdate)
{
    return airdate.startTime < Clock::shared()->now();
}

// Up to maxLines lines of text wrapped into the rectangle's width, the last one elided.
void drawLines(QPainter& p, const QRect& box, const QString& text, const QFont& font, int maxLines)
{
    if (text.isEmpty() || maxLines <= 0)
        return;
    const QFontMetrics fm(font);
    QTextLayout layout(text, font);
    layout.beginLayout();
    QStringList lines;
    // On the last allowed line the rest of the text is collapsed to single spaces and elided into
    // one line, so with maxLines 2 a five-line description shows its first line and then an elided
    // remainder.
    while (lines.size() < maxLines) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(box.width());
        if (lines.size() == maxLines - 1) {
            lines << fm.elidedText(text.mid(line.textStart()).simplified(), Qt::ElideRight, box.width());
            break;
        }
        lines << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    p.setFont(font);
    int y = box.top();
    for (const QString& line : std::as_const(lines)) {
        // A line that would cross the box's bottom is dropped; the +1 is needed because
        // QRect::bottom is top + height - 1.
        if (y + fm.height() > box.bottom() + 1)
            break;
        p.drawText(QRect(box.left(), y, box.width(), fm.height()), Qt::AlignLeft | Qt::AlignVCenter, line);
        y += fm.lineSpacing();
    }
}

// The reminder's alarm clock, drawn rather than loaded: a round face with two bells.
void drawAlarm(QPainter& p, const QPointF& c)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Theme::accent, 2));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(c, 8, 8);
    p.drawLine(c, c + QPointF(0, -5));
    p.drawLine(c, c + QPointF(4, 0));
    p.drawArc(QRectF(c.x() - 11, c.y() - 12, 8, 8), 60 * 16, 120 * 16);
    p.drawArc(QRectF(c.x() + 3, c.y() - 12, 8, 8), 0, 120 * 16);
    p.restore();
}

QPushButton* rowButton(const QString& text, const QString& name, QWidget* parent)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setAccessibleName(text);
    b->setFont(Theme::font(13, true));
    // Both dimensions are at least the theme's minimum touch target.
    b->setMinimumSize(Theme::minimumTouchTarget, Theme::minimumTouchTarget);
    b->setCursor(Qt::PointingHandCursor);
    b->setFocusPolicy(Qt::StrongFocus);
    return b;
}

} // namespace

// ---- a row ------------------------------------------------------------------------------------

ScheduleAirdateCell::ScheduleAirdateCell(const DTVAirdate& airdate, bool separator, QWidget* parent)
    : QWidget(parent), m_airdate(airdate), m_separator(separator)
{
    setObjectName(QStringLiteral("ScheduleAirdateCell"));
    // Spoken as, for example, "7:30 PM, News, Late, (28:30)"; the episode part is left out when it
    // is empty.
    QStringList spoken{timeText(), airdate.title};
    if (!airdate.episodeTitle.isEmpty())
        spoken << airdate.episodeTitle;
    spoken << durationText();
    setAccessibleName(spoken.join(QStringLiteral(", ")));
    setAccessibleDescription(airdate.description);
}

QString ScheduleAirdateCell::timeText() const
{
    return TimeUtil::formatLocal(m_airdate.startTime, QStringLiteral("h:mm AP"));
}

QString ScheduleAirdateCell::durationText() const
{
    return TimeUtil::formatVideoLength(m_airdate.duration);
}

QStringList ScheduleAirdateCell::badges() const
{
    QStringList out;
    if (m_airdate.cc)
        out << QStringLiteral("CC");
    if (!m_airdate.tvRating.isEmpty())
        out << m_airdate.tvRating;
    return out;
}

void ScheduleAirdateCell::configure(bool expanded, bool reminderAdded, bool started)
{
    m_expanded = expanded;
    m_reminderAdded = reminderAdded;
    // The old buttons are deleted along with their connections, so every expanding configure needs
    // fresh connections, as didSelectRowAtIndexPath makes.
    delete m_reminderButton;
    delete m_shareButton;
    m_reminderButton = nullptr;
    m_shareButton = nullptr;
    if (expanded) {
        // A reminder can be removed while the airdate is ahead; one that has started offers
        // nothing more.
        const bool remove = reminderAdded && !started;
        m_reminderButton =
            rowButton(remove ? QStringLiteral("REMOVE REMINDER") : QStringLiteral("ADD REMINDER"),
                      QStringLiteral("ReminderButton"), this);
        m_reminderButton->setProperty("removes", remove);
        // A started airdate shows a disabled "ADD REMINDER" even when a reminder exists, because
        // remove needs !started.
        m_reminderButton->setEnabled(!started);
        // The buttons sit below the kRowHeight band, inside the extra height of an expanded row.
        m_reminderButton->setGeometry(kTextX, ScheduleTableViewController::kRowHeight + 4, 200,
                                      Theme::minimumTouchTarget);
        m_shareButton = rowButton(QStringLiteral("SHARE"), QStringLiteral("ShareButton"), this);
        m_shareButton->setGeometry(kTextX + 216, ScheduleTableViewController::kRowHeight + 4, 120,
                                   Theme::minimumTouchTarget);
        m_reminderButton->show();
        m_shareButton->show();
    }
    setFixedHeight(expanded ? ScheduleTableViewController::kExpandedRowHeight
                            : ScheduleTableViewController::kRowHeight);
    update();
}

void ScheduleAirdateCell::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    // The width is clamped at 0 so a narrow row does not pass a negative width.
    const int textWidth = std::max(0, width() - kTextX - kRightMargin);

    // Left column: start time, duration, badges, the reminder's alarm.
    const QFont timeFont = Theme::font(18, true);
    p.setFont(timeFont);
    p.setPen(Theme::text);
    p.drawText(QRect(kTimeX, 14, kTimeWidth, 24), Qt::AlignLeft | Qt::AlignVCenter,
               elided(timeText(), timeFont, kTimeWidth));
    const QFont small = Theme::font(13);
    p.setFont(small);
    p.setPen(Theme::secondaryText);
    p.drawText(QRect(kTimeX, 40, kTimeWidth, 18), Qt::AlignLeft | Qt::AlignVCenter, durationText());

    const QFont badgeFont = Theme::font(11, true);
    const QFontMetrics bfm(badgeFont);
    p.setFont(badgeFont);
    int x = kTimeX;
    for (const QString& badge : badges()) {
        // Each badge is clipped to what is left of the time column; one with 10 pixels or less has
        // no room past its padding, and it ends the loop.
        const int w = std::min(bfm.horizontalAdvance(badge) + 10, kTimeX + kTimeWidth - x);
        if (w <= 10)
            break;
        const QRect r(x, 66, w, 18);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(Theme::secondaryText, 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
        p.drawText(r, Qt::AlignCenter, elided(badge, badgeFont, w - 6));
        x += w + 6;
    }
    if (m_reminderAdded)
        drawAlarm(p, QPointF(kTimeX + 10, 100));

    // Text column: title, episode title, description (which moves up without an episode title).
    const QFont titleFont = Theme::font(17, true);
    p.setFont(titleFont);
    p.setPen(Theme::text);
    p.drawText(QRect(kTextX, 12, textWidth, 24), Qt::AlignLeft | Qt::AlignVCenter,
               elided(m_airdate.title, titleFont, textWidth));
    int y = 38;
    if (!m_airdate.episodeTitle.isEmpty()) {
        const QFont episodeFont = Theme::font(15);
        p.setFont(episodeFont);
        p.setPen(Theme::text);
        p.drawText(QRect(kTextX, y, textWidth, 22), Qt::AlignLeft | Qt::AlignVCenter,
                   elided(m_airdate.episodeTitle, episodeFont, textWidth));
        y += 26;
    }
    p.setPen(Theme::secondaryText);
    // The description always fits within kRowHeight - 10, even when expanded. It starts at y 38,
    // or at 64 below an episode title, which leaves fewer lines.
    const int lines = (ScheduleTableViewController::kRowHeight - 10 - y) / QFontMetrics(small).lineSpacing();
    drawLines(p, QRect(kTextX, y, textWidth, ScheduleTableViewController::kRowHeight - 10 - y),
              m_airdate.description, small, lines);

    if (m_separator) {
        p.setPen(Theme::separator);
        p.drawLine(kTimeX, height() - 1, width() - kRightMargin, height() - 1);
    }
}

// ---- the list ---------------------------------------------------------------------------------

ScheduleTableViewController::ScheduleTableViewController(QObject* parent) : zrp::ui::ViewController(parent)
{
    setObjectName(QStringLiteral("ScheduleTableViewController"));
}

ScheduleTableViewController::~ScheduleTableViewController()
{
    // Releases the view while the controller's members are still alive.
    unloadView();
}

QWidget* ScheduleTableViewController::loadView()
{
    m_table = new TableView();
    m_table->setObjectName(QStringLiteral("TableView"));
    m_table->setAccessibleName(QStringLiteral("Airdates"));
    m_table->setDataSource(this);
    // Watched for Show events, which trigger a pending scroll.
    m_table->installEventFilter(this);
    connect(m_table, &TableView::didSelectRowAtIndexPath, this,
            &ScheduleTableViewController::didSelectRowAtIndexPath);
    return m_table;
}

void ScheduleTableViewController::viewDidUnload()
{
    m_table = nullptr;
}

void ScheduleTableViewController::setAirdates(const QList<DTVAirdate>& airdates)
{
    m_airdates = airdates;
    // The expanded index pointed into the old list, so it is dropped.
    m_selectedRow.reset();
}

QWidget* ScheduleTableViewController::cellForRowAtIndexPath(TableView*, const IndexPath& path)
{
    const DTVAirdate& airdate = m_airdates.at(path.row);
    auto* cell = new ScheduleAirdateCell(airdate, m_separators);
    // Expansion comes from m_selectedRow and the alarm mark from the manager's saved records.
    cell->configure(m_selectedRow == path.row, reminders()->isEventAdded(airdate), hasStarted(airdate));
    return cell;
}

int ScheduleTableViewController::heightForRowAtIndexPath(TableView*, const IndexPath& path)
{
    return m_selectedRow == path.row ? kExpandedRowHeight : kRowHeight;
}

void ScheduleTableViewController::reloadData()
{
    // view() loads the view if needed, so m_table exists below.
    view();
    const int offset = m_table->verticalScrollBar()->value();
    m_table->reloadData();
    // The expanded row survives only while its index is still inside the list.
    if (m_selectedRow) {
        if (*m_selectedRow < m_airdates.size())
            m_table->selectRowAtIndexPath({0, *m_selectedRow});
        else
            m_selectedRow.reset();
    }
    if (offset > 0) {
        m_table->widget()->adjustSize();
        m_table->verticalScrollBar()->setValue(offset);
        // The rebuilt rows are laid out on a later turn, which can clamp the range for a moment
        // and leave the list at its top: set the position again once they are.
        QScrollBar* bar = m_table->verticalScrollBar();
        RunLoop::post([bar, offset] { bar->setValue(offset); }, bar);
    }
}

ScheduleAirdateCell* ScheduleTableViewController::cellForRow(int row) const
{
    // Null when the view is unloaded or the row is not a ScheduleAirdateCell.
    return m_table ? qobject_cast<ScheduleAirdateCell*>(m_table->cellForRowAtIndexPath({0, row})) : nullptr;
}

int ScheduleTableViewController::firstVisibleRow() const
{
    if (!m_table)
        return -1;
    const int top = m_table->verticalScrollBar()->value();
    for (int r = 0; r < m_airdates.size(); ++r) {
        const QRect g = m_table->rectForRowAtIndexPath({0, r});
        // The first row whose bottom reaches the scroll offset, so a partly hidden row counts.
        if (g.bottom() >= top)
            return r;
    }
    return -1;
}

void ScheduleTableViewController::scrollRowToTop(int row, bool)
{
    // Out-of-range rows are ignored; otherwise the scroll runs now if the table is visible, or at
    // its next Show.
    if (row < 0 || row >= m_airdates.size())
        return;
    m_pendingScrollRow = row;
    if (m_table && m_table->isVisible())
        applyPendingScroll();
}

void ScheduleTableViewController::applyPendingScroll()
{
    if (!m_table || !m_pendingScrollRow)
        return;
    const int row = *m_pendingScrollRow;
    // Cleared before scrolling so a later Show does not repeat the scroll.
    m_pendingScrollRow.reset();
    m_table->scrollToRowAtIndexPath({0, row}, true);
}

bool ScheduleTableViewController::eventFilter(QObject* watched, QEvent* event)
{
    // A list built before it was on screen has no height to scroll in yet: the scroll waits
    // for the list's first turn on screen.
    // (The type first: the table sends events while it is destroyed, no longer a table then.)
    if (event->type() == QEvent::Show && m_pendingScrollRow && watched == m_table)
        RunLoop::post([this] { applyPendingScroll(); }, this);
    return ViewController::eventFilter(watched, event);
}

void ScheduleTableViewController::didSelectRowAtIndexPath(const IndexPath& path)
{
    if (!m_table || path.row < 0 || path.row >= m_airdates.size())
        return;
    const std::optional<int> previous = m_selectedRow;
    if (previous)
        if (ScheduleAirdateCell* old = cellForRow(*previous))
            old->configure(false, old->showsAlarm(), hasStarted(old->airdate()));
    // Tapping the expanded row again collapses it and leaves nothing selected.
    if (previous == path.row) {
        m_selectedRow.reset(); // the expanded row collapses
        m_table->deselect();
        return;
    }
    m_selectedRow = path.row;
    ScheduleAirdateCell* cell = cellForRow(path.row);
    // Without a cell, m_selectedRow stays set and the row comes out expanded at the next
    // reloadData.
    if (!cell)
        return;
    const DTVAirdate& airdate = cell->airdate();
    cell->configure(true, reminders()->isEventAdded(airdate), hasStarted(airdate));
    if (cell->reminderButton()) {
        // The "removes" property is read at click time, so the handler follows whatever the last
        // configure set.
        connect(cell->reminderButton(), &QPushButton::clicked, this, [this, cell] {
            if (cell->reminderButton()->property("removes").toBool())
                removeReminderButtonTouched(cell->reminderButton());
            else
                addReminderButtonTouched(cell->reminderButton());
        });
        connect(cell->shareButton(), &QPushButton::clicked, this,
                [this, cell] { shareButtonTouched(cell->shareButton()); });
        // Tab moves from the table to the reminder button and then to share.
        QWidget::setTabOrder(m_table, cell->reminderButton());
        QWidget::setTabOrder(cell->reminderButton(), cell->shareButton());
    }

    // The whole expanded row in sight: scroll up by what falls below the list.
    QScrollBar* bar = m_table->verticalScrollBar();
    m_table->widget()->adjustSize();
    // With the cell at 500, the bar at 300, an expanded height of 160 and a 320-high viewport,
    // bottom is 360, so the bar moves 40 down.
    const int bottom = cell->y() - bar->value() + kExpandedRowHeight;
    const int visible = m_table->viewport()->height();
    if (bottom > visible)
        bar->setValue(bar->value() + bottom - visible);
}

std::optional<DTVAirdate> ScheduleTableViewController::expandedAirdate() const
{
    // Empty also when the index points past the list.
    if (!m_selectedRow || *m_selectedRow >= m_airdates.size())
        return std::nullopt;
    return m_airdates.at(*m_selectedRow);
}

void ScheduleTableViewController::addReminderButtonTouched(QPushButton*)
{
    // checkPermissions may show an alert or ask for access; while it returns false, no
    // confirmation appears.
    if (!expandedAirdate() || !reminders()->checkPermissions())
        return;
    confirmReminder(true);
}

void ScheduleTableViewController::removeReminderButtonTouched(QPushButton*)
{
    if (!expandedAirdate())
        return;
    confirmReminder(false);
}

void ScheduleTableViewController::confirmReminder(bool add)
{
    // The alert acts on the airdate expanded now, even if the list changes while it is up.
    const DTVAirdate airdate = *expandedAirdate();
    const QString message =
        QStringLiteral("%1\n\n on %2")
            .arg(airdate.title,
                 TimeUtil::formatLocal(airdate.startTime, QStringLiteral("MMMM dd '/' h:mm AP")));
    auto* alert = new AlertView(add ? QStringLiteral("Add Reminder to your Calendar ?")
                                    : QStringLiteral("Remove Reminder from your Calendar ?"),
                                message, QStringLiteral("Cancel"),
                                {add ? QStringLiteral("Add") : QStringLiteral("Remove")});
    QPointer<ScheduleTableViewController> self(this);
    // Only index 1 acts. The lambda holds its own copy of the airdate, and the QPointer guards
    // only reloadData, so the manager call runs even after the controller is gone.
    connect(alert, &AlertView::clickedButtonAtIndex, this, [self, add, airdate](int index) {
        if (index != 1)
            return;
        if (add)
            reminders()->addEventWithAirdate(airdate);
        else
            reminders()->removeEventWithAirdate(airdate);
        if (self)
            self->reloadData();
    });
    alert->show();
}

void ScheduleTableViewController::shareButtonTouched(QPushButton* button)
{
    const std::optional<DTVAirdate> airdate = expandedAirdate();
    if (!airdate)
        return;
    ContainerViewController* hub = ContainerViewController::sharedInstance();
    ZRPShareableItem item = ZRPShareableItem::initWithAirdate(*airdate);
    // Stays empty when the button is missing or lies outside the hub's section view.
    QRect rect; // in the hub's content area, where the section lies
    if (button && hub->sectionView() && hub->sectionView()->isAncestorOf(button))
        rect = QRect(button->mapTo(hub->sectionView(), QPoint(0, 0)), button->size());
    hub->shareItem(item.createSharingItem(), rect);
}
