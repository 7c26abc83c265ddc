/*
 * A scroll area that shows fixed-height rows by parking a small pool of reused cell widgets on
 * whichever rows are on screen, asking the data source to fill a cell only when that cell takes a
 * new row. The scroll bar's range comes from the row count and the viewport height, and every
 * scroll, resize or reload runs layoutCells, which hands out rows, places the cells and then
 * refreshes the highlight. The keyboard highlight counts items rather than rows: item i sits in
 * row i / perRow, slot i % perRow, so setItemLayout should be called before reloadData for the two
 * to agree.
 */
#include "ProgramGridView.h"

#include "EpisodeThumbnailView.h"
#include "ZRPProgramCelliPad.h"
#include "ui/Kit.h"

#include <QKeyEvent>
#include <QScrollBar>

namespace {
constexpr int kRow = ZRPProgramCelliPad::kRowHeight;
}

ProgramGridView::ProgramGridView(QWidget* parent) : QAbstractScrollArea(parent)
{
    setObjectName(QStringLiteral("ProgramGridView"));
    setAccessibleName(tr("Programs"));
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // One arrow or wheel step scrolls a quarter of a row.
    verticalScrollBar()->setSingleStep(kRow / 4);
    viewport()->setAutoFillBackground(false);
}

void ProgramGridView::setItemLayout(int itemCount, int perRow)
{
    m_items = std::max(0, itemCount);
    m_perRow = std::max(1, perRow);
    // Shrinking the item count pulls the highlight back onto the last item; with no items at all
    // it becomes -1.
    if (m_highlight >= m_items)
        m_highlight = m_items - 1;
}

void ProgramGridView::reloadData()
{
    // A negative count from the source is read as no rows.
    m_rows = m_source ? std::max(0, m_source->numberOfRows()) : 0;
    updateRange();
    layoutCells(true);
}

void ProgramGridView::updateRange()
{
    QScrollBar* bar = verticalScrollBar();
    bar->setPageStep(viewport()->height());
    // The maximum is the content height less one screen, so the last row can rest at the bottom
    // edge; with 10 rows and a viewport three rows tall, the bar stops at 7 rows' worth.
    bar->setRange(0, std::max(0, m_rows * kRow - viewport()->height()));
}

void ProgramGridView::layoutCells(bool reconfigure)
{
    const int top = verticalScrollBar()->value();
    const int first = top / kRow;
    // The two extra cells cover rows that are partly shown at the top and bottom: a viewport 2.5
    // rows tall, scrolled to mid-row, touches 4 rows, and 2.5 truncates to 2, plus 2 gives 4.
    const int needed = viewport()->height() / kRow + 2;
    // The pool only grows; cells made for a taller viewport stay around, hidden.
    while (m_pool.size() < needed) {
        auto* cell = new ZRPProgramCelliPad(viewport());
        cell->hide();
        m_pool.append(cell);
    }
    // A cell keeps its row while that row stays on screen; the rest take the rows that came in.
    QList<ZRPProgramCelliPad*> free;
    QList<bool> placed(needed, false);
    for (ZRPProgramCelliPad* cell : m_pool) {
        const int r = cell->row();
        // A cell keeps its row only when it is not a reconfigure, the row lies in the window and
        // below the row count, and no other cell has claimed that slot; reconfigure frees every
        // cell, so each visible row is filled again.
        if (!reconfigure && r >= first && r < first + needed && r < m_rows && !placed[r - first])
            placed[r - first] = true;
        else
            free.append(cell);
    }
    for (int k = 0; k < needed; ++k) {
        const int r = first + k;
        if (placed[k] || r >= m_rows)
            continue;
        // There are always enough free cells: the pool holds at least needed cells, and each cell
        // that kept a row also filled one slot.
        ZRPProgramCelliPad* cell = free.takeFirst();
        cell->setRow(r);
        if (m_source)
            m_source->configureCell(cell, r);
    }
    for (ZRPProgramCelliPad* cell : free) {
        // Row -1 marks an idle cell; cellForRow and updateHighlight pass over it.
        cell->setRow(-1);
        cell->hide();
    }
    const int w = viewport()->width();
    for (ZRPProgramCelliPad* cell : m_pool) {
        if (cell->row() < 0)
            continue;
        // The y position is the row's content offset less the scroll value, so the cells move as
        // the view scrolls.
        cell->setGeometry(0, cell->row() * kRow - top, w, kRow);
        cell->show();
    }
    updateHighlight();
}

ZRPProgramCelliPad* ProgramGridView::cellForRow(int row) const
{
    for (ZRPProgramCelliPad* cell : m_pool)
        if (row >= 0 && cell->row() == row)
            return cell;
    return nullptr;
}

QList<ZRPProgramCelliPad*> ProgramGridView::visibleCells() const
{
    QList<ZRPProgramCelliPad*> out;
    for (int r : visibleRows())
        out << cellForRow(r);
    return out;
}

QList<int> ProgramGridView::visibleRows() const
{
    QList<int> out;
    const int top = verticalScrollBar()->value();
    const int bottom = top + viewport()->height();
    // Walks from the row under the top edge until a row starts below the bottom edge, keeping only
    // rows that have a cell.
    for (int r = top / kRow; r < m_rows && r * kRow < bottom; ++r)
        if (cellForRow(r))
            out << r;
    return out;
}

void ProgramGridView::scrollToRow(int row)
{
    QScrollBar* bar = verticalScrollBar();
    const int y = row * kRow;
    // Scrolls as little as it can: a row above the view is aligned to the top, a row below it to
    // the bottom, and a row already fully shown leaves the view where it is.
    if (y < bar->value())
        bar->setValue(y);
    else if (y + kRow > bar->value() + viewport()->height())
        bar->setValue(y + kRow - viewport()->height());
}

void ProgramGridView::scrollToTop()
{
    verticalScrollBar()->setValue(0);
    // Lays the cells out at once, keeping the cells whose rows are still on screen.
    layoutCells(false);
}

void ProgramGridView::setHighlightedItem(int item)
{
    // Any index out of range clears the highlight.
    m_highlight = (item >= 0 && item < m_items) ? item : -1;
    if (m_highlight >= 0)
        scrollToRow(m_highlight / m_perRow);
    updateHighlight();
}

void ProgramGridView::updateHighlight()
{
    // The highlight is drawn only while the grid has focus; a slot matches when row * perRow +
    // slot equals the highlighted item.
    const bool show = hasFocus();
    for (ZRPProgramCelliPad* cell : m_pool) {
        const auto& items = cell->programsArray();
        for (int i = 0; i < items.size(); ++i)
            items[i]->setSelected(show && cell->row() >= 0 && cell->row() * m_perRow + i == m_highlight);
    }
}

void ProgramGridView::resizeEvent(QResizeEvent* e)
{
    QAbstractScrollArea::resizeEvent(e);
    updateRange();
    layoutCells(false);
}

void ProgramGridView::scrollContentsBy(int, int)
{
    layoutCells(false);
}

void ProgramGridView::focusInEvent(QFocusEvent* e)
{
    QAbstractScrollArea::focusInEvent(e);
    // Gaining focus with no highlight picks the first item of the first row on screen, capped at
    // the last item.
    if (m_highlight < 0 && m_items > 0) {
        // Start from the first item on screen, not from the top of a scrolled list.
        const QList<int> rows = visibleRows();
        m_highlight = rows.isEmpty() ? 0 : std::min(m_items - 1, rows.first() * m_perRow);
    }
    updateHighlight();
}

void ProgramGridView::focusOutEvent(QFocusEvent* e)
{
    QAbstractScrollArea::focusOutEvent(e);
    updateHighlight();
}

void ProgramGridView::keyPressEvent(QKeyEvent* e)
{
    // "/" is checked by its text, before any key code, so it opens the search even when the grid
    // is empty.
    if (e->text() == QLatin1String("/")) {
        emit searchRequested();
        return;
    }
    if (m_items == 0) {
        QAbstractScrollArea::keyPressEvent(e);
        return;
    }
    // With no highlight, movement counts from item 0.
    const int current = std::max(0, m_highlight);
    int next = -1;
    switch (e->key()) {
    case Qt::Key_Left:
        next = current - 1;
        break;
    case Qt::Key_Right:
        next = current + 1;
        break;
    case Qt::Key_Up:
        next = current - m_perRow;
        break;
    // With 10 items at 4 per row: from 5, Down gives 9; from 7, 11 is past the end but row 1 is
    // above the last row 2, so it gives 9; from 9, already on the last row, it gives -1 and
    // nothing moves.
    case Qt::Key_Down:
        // From the row above the last, Down lands on the last item rather than nowhere.
        next = current + m_perRow < m_items                    ? current + m_perRow
               : current / m_perRow < (m_items - 1) / m_perRow ? m_items - 1
                                                               : -1;
        break;
    case Qt::Key_Home:
        next = 0;
        break;
    case Qt::Key_End:
        next = m_items - 1;
        break;
    case Qt::Key_PageDown:
        // Moves by as many whole rows as fit on screen, at least one, stopping at the last item.
        next = std::min(m_items - 1, current + m_perRow * std::max(1, viewport()->height() / kRow));
        break;
    case Qt::Key_PageUp:
        next = std::max(0, current - m_perRow * std::max(1, viewport()->height() / kRow));
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        if (m_highlight >= 0)
            emit itemActivated(m_highlight);
        return;
    default:
        QAbstractScrollArea::keyPressEvent(e);
        return;
    }
    // Left and Right run across row ends (with 4 per row, Left from item 4 goes to item 3); a step
    // before the first item or past the last is dropped, so the highlight stays.
    if (next >= 0 && next < m_items)
        setHighlightedItem(next);
}
