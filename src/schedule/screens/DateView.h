#pragma once

#include <QDateTime>
#include <QString>
#include <QWidget>

// One day of the schedule's day strip: the weekday ("sun") over the date ("dec 13"), and
// "TODAY" on the current day. A tap, a click, Enter or Space chooses it; Left and Right move
// the keyboard's focus along the strip.
class DateView : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kWidth = 128;
    static constexpr int kHeight = 64;

    // `today` is the local midnight of the current day; the view shows "TODAY" when it is its day.
    DateView(const QDateTime& date, const QDateTime& today, int tag, QWidget* parent = nullptr);

    QDateTime date() const { return m_date; }
    QString dayOfWeek() const { return m_dayOfWeek; }
    QString dateLabel() const { return m_dateLabel; }
    bool isToday() const { return m_isToday; }
    int tag() const { return m_tag; }

    void setHighlighted(bool highlighted);
    bool isHighlighted() const { return m_highlighted; }

    QSize sizeHint() const override { return QSize(kWidth, kHeight); }

signals:
    void tapped(DateView* day);

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent*) override { update(); }
    void enterEvent(QEnterEvent*) override { update(); }
    void leaveEvent(QEvent*) override { update(); }

private:
    void updateAccessibleName();
    QDateTime m_date;
    QString m_dayOfWeek;
    QString m_dateLabel;
    bool m_isToday = false;
    bool m_highlighted = false;
    bool m_pressed = false;
    int m_tag = 0;
};
