#pragma once

#include <QAbstractScrollArea>
#include <QList>

class ZRPProgramCelliPad;

// Fills the grid's rows (not owned).
class ProgramGridViewDataSource
{
public:
    virtual ~ProgramGridViewDataSource() = default;
    virtual int numberOfRows() = 0;
    // The cell now shows row: set its items, titles and images.
    virtual void configureCell(ZRPProgramCelliPad* cell, int row) = 0;
};

// The program grid: rows of 192 points in one section. Only the rows on screen exist as
// widgets; they are reused as the grid scrolls, so a list of thousands of programs reloads as
// fast as a list of ten. Arrow keys move a highlighted item, Enter opens it.
class ProgramGridView : public QAbstractScrollArea
{
    Q_OBJECT
public:
    explicit ProgramGridView(QWidget* parent = nullptr);

    void setDataSource(ProgramGridViewDataSource* source) { m_source = source; }
    // Items in all and per row, for the keyboard highlight.
    void setItemLayout(int itemCount, int perRow);

    // Rows are asked again; cells on screen are reconfigured.
    void reloadData();
    int numberOfRows() const { return m_rows; }
    // The cell showing row when it is on screen, else none.
    ZRPProgramCelliPad* cellForRow(int row) const;
    QList<ZRPProgramCelliPad*> visibleCells() const;
    QList<int> visibleRows() const;
    void scrollToRow(int row);
    void scrollToTop();

    // The keyboard's item (-1: none).
    int highlightedItem() const { return m_highlight; }
    void setHighlightedItem(int item);

signals:
    void itemActivated(int item);
    void searchRequested(); // "/" typed on the grid

protected:
    void resizeEvent(QResizeEvent*) override;
    void scrollContentsBy(int dx, int dy) override;
    void keyPressEvent(QKeyEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;

private:
    void updateRange();
    void layoutCells(bool reconfigure);
    void updateHighlight();

    ProgramGridViewDataSource* m_source = nullptr;
    QList<ZRPProgramCelliPad*> m_pool;
    int m_rows = 0;
    int m_items = 0;
    int m_perRow = 1;
    int m_highlight = -1;
};
