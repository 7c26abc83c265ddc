#include "TimeUtil.h"

#include <QLocale>
#include <QRegularExpression>
#include <QTimeZone>

QString TimeUtil::formatVideoLength(qint64 s)
{
    // Integer division and remainder truncate towards zero, as the rows have always shown.
    if (s >= -3599 && s < 3600)
        return QString::asprintf("(%lld:%02lld)", (s % 3600) / 60, s % 60);
    const qint64 rest = s % 3600;
    return QString::asprintf("(%lld:%02lld:%02lld)", s / 3600, rest / 60, rest % 60);
}

QDateTime TimeUtil::localMidnight(const QDateTime& t, int offsetDays)
{
    // startOfDay also covers a zone whose clocks skip midnight itself.
    return t.toLocalTime().date().addDays(offsetDays).startOfDay();
}

QList<QDateTime> TimeUtil::scheduleDays(const QDateTime& now, int back, int count)
{
    QList<QDateTime> days;
    days.reserve(count);
    for (int i = 0; i < count; ++i)
        days.append(localMidnight(now, i - back));
    return days;
}

QString TimeUtil::formatLocal(const QDateTime& t, const QString& qtFormat)
{
    static const QLocale english(QLocale::English, QLocale::UnitedStates);
    return english.toString(t.toLocalTime(), qtFormat);
}

QString TimeUtil::genericTimeZoneName(const QDateTime& t)
{
    const QTimeZone zone = QTimeZone::systemTimeZone();
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    // Qt names the standard or the daylight form ("Eastern Daylight Time"); the generic name
    // drops the season, as the one name of the zone all year ("Eastern Time").
    QString name = zone.displayName(t, QTimeZone::LongName, english);
    static const QRegularExpression season(QStringLiteral(" (Standard|Daylight|Summer) Time$"));
    name.replace(season, QStringLiteral(" Time"));
    if (name.isEmpty())
        name = zone.abbreviation(t);
    return name;
}
