#pragma once

#include <QLineEdit>

// The program list's search field: 40 points tall, its text starting 45 points in from the left
// so that the magnifier icon sits in front of it.
class SearchTextField : public QLineEdit
{
    Q_OBJECT
public:
    static constexpr int kHeight = 40;
    static constexpr int kTextInset = 45;

    explicit SearchTextField(QWidget* parent = nullptr);

signals:
    // Escape or the down arrow: the viewer leaves the field for the grid.
    void leaveRequested();

protected:
    void keyPressEvent(QKeyEvent* e) override;
};
