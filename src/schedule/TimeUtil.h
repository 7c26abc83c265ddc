#pragma once

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>

// Texts and day arithmetic of the TV schedule. Days are calendar days in the device's time
// zone: a day that gains or loses an hour to daylight saving is still one day, so nothing here
// adds 86,400 seconds to a midnight.
class TimeUtil
{
public:
    // "(m:ss)" below an hour, "(h:mm:ss)" from an hour up: 1710 gives (28:30), 5400 (1:30:00).
    static QString formatVideoLength(qint64 seconds);

    // Local midnight at the start of the calendar day `offsetDays` away from the day of `t`.
    static QDateTime localMidnight(const QDateTime& t, int offsetDays = 0);
    // `count` consecutive local midnights, the first `back` days before the day of `now`.
    static QList<QDateTime> scheduleDays(const QDateTime& now, int back, int count);

    // A date and time in the device's time zone, with the English names of the schedule
    // ("h:mm AP" gives 7:30 PM).
    static QString formatLocal(const QDateTime& t, const QString& qtFormat);
    // The name of the device's time zone that holds all year ("Eastern Time"), or its
    // abbreviation where it has no name.
    static QString genericTimeZoneName(const QDateTime& t);
};
