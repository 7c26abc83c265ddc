#pragma once

#include <QList>
#include <QWidget>

class EpisodeThumbnailView;
class ZRPProgramCelliPad;

// Told which item of a row was touched (not owned).
class ZRPProgramCelliPadDelegate
{
public:
    virtual ~ZRPProgramCelliPadDelegate() = default;
    virtual void cellDidTapItemAtIndex(ZRPProgramCelliPad* cell, int index) = 0;
};

// One row of the program grid: programsNumber thumbnails of 256 x 192 points, tagged 100 +
// position, spread evenly over the row's width; only the first visibleProgramsNumber show.
class ZRPProgramCelliPad : public QWidget
{
    Q_OBJECT
public:
    static inline const QString kReuseIdentifier = QStringLiteral("program cell");
    static constexpr int kItemWidth = 256;
    static constexpr int kRowHeight = 192;
    static constexpr int kTagBase = 100;

    explicit ZRPProgramCelliPad(QWidget* parent = nullptr);

    ZRPProgramCelliPadDelegate* delegate() const { return m_delegate; }
    void setDelegate(ZRPProgramCelliPadDelegate* d) { m_delegate = d; }

    int programsNumber() const { return int(m_programsArray.size()); }
    const QList<EpisodeThumbnailView*>& programsArray() const { return m_programsArray; }
    int visibleProgramsNumber() const { return m_visibleProgramsNumber; }
    // Adds or removes item views at the end of the row.
    void setVisibleProgramsNumber(int n);
    // How many equal shares the row's width is cut into (the grid's programs per row), so a
    // short last row lines up with the full rows above it.
    int slotCount() const { return m_slots; }
    void setSlotCount(int count);

    // The grid row this cell shows now (-1: none), and the record each item shows (-1: none),
    // so that an arriving image finds its item.
    int row() const { return m_row; }
    void setRow(int row) { m_row = row; }
    int recordAt(int position) const { return m_records.value(position, -1); }
    void setRecordAt(int position, int record);

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    void layoutItems();
    ZRPProgramCelliPadDelegate* m_delegate = nullptr;
    QList<EpisodeThumbnailView*> m_programsArray;
    QList<int> m_records;
    int m_visibleProgramsNumber = 0;
    int m_row = -1;
    int m_slots = 0;
};
