/*
 * Builds and lays out one row of the program grid. setVisibleProgramsNumber adds or removes item
 * views at the end of the row, and layoutItems places them again after every count, slot or size
 * change. A touch on an item becomes its position (tag minus kTagBase), which is passed to the
 * delegate if one is set.
 */
#include "ZRPProgramCelliPad.h"

#include "EpisodeThumbnailView.h"

ZRPProgramCelliPad::ZRPProgramCelliPad(QWidget* parent) : QWidget(parent)
{
    setObjectName(kReuseIdentifier);
    setFixedHeight(kRowHeight);
    setVisibleProgramsNumber(3);
}

void ZRPProgramCelliPad::setVisibleProgramsNumber(int n)
{
    n = std::max(0, n);
    while (m_programsArray.size() < n) {
        auto* item = new EpisodeThumbnailView(this);
        item->setFixedSize(kItemWidth, kRowHeight);
        // Items are only added or removed at the end, so the tag set here always equals kTagBase
        // plus the item's index.
        item->setTag(kTagBase + int(m_programsArray.size()));
        connect(item, &EpisodeThumbnailView::touched, this, [this](EpisodeThumbnailView* v) {
            if (m_delegate)
                m_delegate->cellDidTapItemAtIndex(this, v->tag() - kTagBase);
        });
        item->show();
        m_programsArray.append(item);
        // m_records grows and shrinks in step with the items, so every position has a slot, and it
        // stays -1 until setRecordAt fills it.
        m_records.append(-1);
    }
    while (m_programsArray.size() > n) {
        delete m_programsArray.takeLast();
        m_records.removeLast();
    }
    m_visibleProgramsNumber = n;
    layoutItems();
}

void ZRPProgramCelliPad::setRecordAt(int position, int record)
{
    if (position >= 0 && position < m_records.size())
        m_records[position] = record;
}

void ZRPProgramCelliPad::setSlotCount(int count)
{
    m_slots = std::max(0, count);
    layoutItems();
}

void ZRPProgramCelliPad::resizeEvent(QResizeEvent*)
{
    layoutItems();
}

void ZRPProgramCelliPad::layoutItems()
{
    const int n = int(m_programsArray.size());
    if (n == 0)
        return;
    // Each item is centred in an equal share of the row.
    const double share = double(width()) / std::max(n, m_slots);
    for (int i = 0; i < n; ++i) {
        const int x = int(share * i + (share - kItemWidth) / 2);
        m_programsArray[i]->move(std::max(0, x), 0);
    }
}
