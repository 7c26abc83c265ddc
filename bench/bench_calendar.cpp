// The reminders' calendar file: with 500 entries already in calendar.ics (each with its two
// alarms), the time to add one more (the whole file rewritten: temporary file, fsync, rename)
// and to remove one, median and 90th percentile; the file's size; and the time to read it all
// back from disk.
#include "calendar/CalendarStore.h"
#include "core/Clock.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

using namespace zrp;

namespace {

CalendarItem entry(int i, const QDateTime& base)
{
    CalendarItem item;
    item.kind = CalendarItem::Kind::Reminder;
    item.title = QStringLiteral("ZRP: Program number %1 - Episode %2 on KZRA HD-21").arg(i).arg(i * 7);
    item.notes = QStringLiteral("You added this reminder to your Calendar using the ZRP app.");
    item.start = base.addSecs(qint64(i) * 1800);
    item.end = item.start.addSecs(1800);
    item.alarms = {CalendarAlarm{-300, QStringLiteral("DISPLAY"), item.title},
                   CalendarAlarm{-900, QStringLiteral("DISPLAY"), item.title}};
    return item;
}

void print(const char* what, std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    std::printf("%-46s median %7.2f ms   p90 %7.2f ms   (%zu runs)\n", what, ms[ms.size() / 2],
                ms[std::min(ms.size() - 1, ms.size() * 9 / 10)], ms.size());
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("calendar.ics"));
    const QDateTime base = Clock::shared()->now().addDays(1);
    {
        // 500 entries written in one go, as a starting point.
        QList<CalendarItem> items;
        for (int i = 0; i < 500; ++i) {
            items.append(entry(i, base));
            items.last().identifier = QStringLiteral("seed-%1@zrp").arg(i);
        }
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(CalendarStore::serialize(items)) < 0)
            return 1;
    }
    CalendarStore store(path);
    if (store.items().size() != 500) {
        std::fprintf(stderr, "the seeded file did not read back\n");
        return 1;
    }
    std::printf("calendar.ics with 500 entries: %lld bytes\n", QFileInfo(path).size());

    std::vector<double> add, remove;
    for (int run = 0; run < 30; ++run) {
        CalendarItem item = entry(1000 + run, base);
        QElapsedTimer t;
        t.start();
        if (!store.saveItem(item))
            return 1;
        add.push_back(t.nsecsElapsed() / 1e6);
        t.restart();
        if (!store.removeItem(item.identifier))
            return 1;
        remove.push_back(t.nsecsElapsed() / 1e6);
    }
    print("add one entry (file of 500 rewritten)", add);
    print("remove one entry (file of 500 rewritten)", remove);

    std::vector<double> read;
    for (int run = 0; run < 20; ++run) {
        CalendarStore fresh(path);
        QElapsedTimer t;
        t.start();
        const qsizetype n = fresh.items().size();
        read.push_back(t.nsecsElapsed() / 1e6);
        if (n != 500)
            return 1;
    }
    print("read 500 entries from the file", read);
    return 0;
}
