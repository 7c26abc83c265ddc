/*
 * Qt Test suite for the core layer: main-thread posting, virtual and real timers, serial and
 * concurrent work queues, the notification centre, text escaping and digests, lenient JSON, device
 * and bundle facts, version ordering and configuration. Each test function builds its own objects,
 * but the shared clock and the Device testing overrides are process-wide, so cleanup resets them
 * after every test function. Tests that wait on cross-thread or delayed work use QTRY_* macros,
 * which spin the event loop until the condition holds or the default timeout passes. Main-thread
 * checks assume the test functions themselves run on the application's main thread.
 */
#include "core/Clock.h"
#include "core/Config.h"
#include "core/Device.h"
#include "core/NotificationCenter.h"
#include "core/RunLoop.h"
#include "core/Text.h"
#include "core/VersionComparator.h"
#include "core/WorkQueue.h"

#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <atomic>

using namespace zrp;

// Each private slot is one test function, run by QTest in declaration order; a slot ending in
// _data supplies the rows for the slot of the same name without the suffix.
class TestCore : public QObject
{
    Q_OBJECT

private slots:
    // QTest calls this after every test function, so overrides set by one test (a shared clock, a
    // fake platform name, screen width or MAC address) do not reach the next.
    void cleanup()
    {
        Clock::setShared(nullptr);
        Device::setPlatformNameForTesting(QString());
        Device::setMainScreenWidthForTesting(-1);
        Device::setMacAddressForTesting(std::nullopt, false);
    }

    // ---- run loop ----

    void postRunsOnLaterTurnOnMainThread()
    {
        // Records the order in which the caller and the posted callback run.
        QStringList order;
        RunLoop::post([&] { order << QStringLiteral("posted"); });
        order << QStringLiteral("caller");
        // Right after post returns, only the caller's entry exists, which shows post never runs
        // the callback inline.
        QCOMPARE(order, QStringList{QStringLiteral("caller")});
        // QTRY_COMPARE processes events while waiting, which lets the queued callback run on a
        // later turn.
        QTRY_COMPARE(order, (QStringList{QStringLiteral("caller"), QStringLiteral("posted")}));

        std::atomic<bool> onMain{false};
        std::atomic<bool> ran{false};
        // The second half posts from a worker thread, and the callback is still expected to land
        // on the main thread.
        WorkQueue q(QStringLiteral("poster"));
        q.async([&] {
            RunLoop::post([&] {
                onMain = RunLoop::isMainThread();
                ran = true;
            });
        });
        // The flags are atomic because the worker thread and the main thread both touch the same
        // test state.
        QTRY_VERIFY(ran.load());
        QVERIFY(onMain.load());
    }

    void postSkipsDestroyedContext()
    {
        bool ran = false;
        auto* ctx = new QObject;
        // ctx acts as the callback's context object, and deleting it before the loop turns must
        // cancel the callback.
        RunLoop::post([&] { ran = true; }, ctx);
        delete ctx;
        // Two event-loop turns give the posted work enough chances to run if it had not been
        // dropped.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        QVERIFY(!ran);
    }

    void postDelayedFollowsTheSharedClock()
    {
        VirtualClock clock;
        // While scope lives, this clock is the one postDelayed uses, so the 5000 ms wait is
        // measured in virtual time.
        VirtualClock::Scope scope(clock);
        bool ran = false;
        RunLoop::postDelayed(5000, [&] { ran = true; });
        // Advancing before the timer exists would move time past it uselessly, so the test first
        // waits until the main loop has registered it.
        QTRY_COMPARE(clock.pendingTimerCount(), 1); // scheduled on the main loop's next turn
        // At 4999 ms the timer is one millisecond short of its 5000 ms due time.
        clock.advance(4999);
        QVERIFY(!ran);
        // The last millisecond brings the total to exactly 5000, and the callback runs
        // synchronously inside advance.
        clock.advance(1);
        QVERIFY(ran);
    }

    // ---- clock and timers ----

    void virtualClockFiresDueTimersInOrder()
    {
        VirtualClock clock;
        const QDateTime t0 = clock.now();
        QList<QPair<QString, qint64>> fired;
        // Each entry stores the timer name with the virtual time, in ms since t0, at which the
        // callback saw the clock.
        auto record = [&](const QString& n) { fired << qMakePair(n, t0.msecsTo(clock.now())); };
        auto a = clock.schedule(
            300, false, [&] { record("a300"); }, nullptr);
        auto b = clock.schedule(
            100, false, [&] { record("b100"); }, nullptr);
        auto c = clock.schedule(
            100, false, [&] { record("c100"); }, nullptr); // same time: schedule order
        // Repeating every 250 ms, r is due at 250, 500 and 750; only the first two fall inside the
        // 600 ms advance.
        auto r = clock.schedule(
            250, true, [&] { record("r"); }, nullptr);
        // A single advance fires everything due up to 600 in due-time order, and now() reads each
        // timer's own due time while it runs, which is why the recorded offsets are 100, 250 and
        // 300 rather than 600.
        clock.advance(600);
        const QList<QPair<QString, qint64>> expected = {
            {"b100", 100}, {"c100", 100}, {"r", 250}, {"a300", 300}, {"r", 500}};
        QCOMPARE(fired, expected);
        // After the due timers have run, the clock ends exactly at the full advance.
        QCOMPARE(t0.msecsTo(clock.now()), 600);
        // A repeating timer stays valid after firing, while a one-shot one becomes invalid once it
        // has fired.
        QVERIFY(r->isValid());
        QVERIFY(!a->isValid());
        // Invalidating r drops its firing due at 750; a pending count of zero shows that no other
        // timers remain either.
        r->invalidate();
        fired.clear();
        clock.advance(1000);
        QVERIFY(fired.isEmpty());
        QCOMPARE(clock.pendingTimerCount(), 0);
    }

    void timerScheduledInsideCallbackFiresInSameAdvance()
    {
        VirtualClock clock;
        int inner = 0;
        // second is declared outside the callback so that it can keep the handle returned by the
        // inner schedule call.
        std::shared_ptr<Timer> second;
        auto first = clock.schedule(
            100, false,
            [&] {
                // This runs at virtual time 100, so the inner timer is due at 100 + 50 = 150.
                second = clock.schedule(
                    50, false, [&] { ++inner; }, nullptr);
            },
            nullptr);
        // After 149 ms the first timer has fired and created the inner one, but 150 has not been
        // reached.
        clock.advance(149);
        QCOMPARE(inner, 0);
        // The inner timer fires at 150, showing its delay is counted from the virtual time when it
        // was scheduled, not from the end of the earlier advance (which would put it at 199).
        clock.advance(1);
        QCOMPARE(inner, 1);
    }

    void timerStopsWithContextAndOnInvalidateFromCallback()
    {
        VirtualClock clock;
        int n = 0;
        auto* ctx = new QObject;
        // This 10 ms repeating timer is tied to ctx; advancing 25 ms fires it at 10 and 20, giving
        // n == 2.
        clock.schedule(
            10, true, [&] { ++n; }, ctx);
        clock.advance(25);
        QCOMPARE(n, 2);
        // Once ctx is deleted, the next 100 ms, which would otherwise bring ten more firings,
        // bring none.
        delete ctx;
        clock.advance(100);
        QCOMPARE(n, 2);

        int m = 0;
        std::shared_ptr<Timer> self;
        // self is captured by reference and set when schedule returns, before the first firing at
        // 10 ms, so the callback can reach its own timer.
        self = clock.schedule(
            10, true,
            [&] {
                // On the third firing (30 ms) the timer invalidates itself, and none of the
                // remaining firings in the 1000 ms advance happen.
                if (++m == 3)
                    self->invalidate();
            },
            nullptr);
        clock.advance(1000);
        QCOMPARE(m, 3);
    }

    void realTimerFiresAndInvalidates()
    {
        int oneShot = 0;
        int repeating = 0;
        // Real timers are driven by the event loop, so only QTRY_* waits can observe them firing.
        auto t1 = Timer::scheduled(1, false, [&] { ++oneShot; });
        std::shared_ptr<Timer> t2;
        t2 = Timer::scheduled(1, true, [&] {
            if (++repeating == 3)
                t2->invalidate();
        });
        QTRY_COMPARE(oneShot, 1);
        QTRY_COMPARE(repeating, 3);
        // Both timers must be invalid by now: t1 because it was a one-shot that fired, t2 because
        // its callback invalidated it.
        QVERIFY(!t1->isValid());
        QVERIFY(!t2->isValid());
        // A timer started now with a longer interval fires after the invalidated ones would
        // have fired again: once it has, nothing more may have arrived.
        bool later = false;
        auto t3 = Timer::scheduled(5, false, [&] { later = true; });
        QTRY_VERIFY(later);
        // No further firings of the invalidated timers may have arrived during the extra wait.
        QCOMPARE(repeating, 3);
        QCOMPARE(oneShot, 1);
    }

    void setNowMovesWallClockNotMonotonic()
    {
        VirtualClock clock;
        const qint64 mono = clock.monotonicMs();
        // The target is built in UTC so the later check can confirm the clock keeps that time
        // spec.
        const QDateTime target(QDate(2030, 6, 1), QTime(8, 0), Qt::UTC);
        // setNow moves only the wall clock; the monotonic reading taken before it must be
        // unchanged.
        clock.setNow(target);
        QCOMPARE(clock.now(), target);
        QCOMPARE(clock.monotonicMs(), mono);
        // Advancing then moves the wall clock forward from the new target by the same 1500 ms.
        clock.advance(1500);
        QCOMPARE(clock.now(), target.addMSecs(1500));
        QCOMPARE(clock.now().timeSpec(), Qt::UTC);
    }

    // ---- work queues ----

    void serialQueueRunsInOrderOffTheMainThread()
    {
        WorkQueue q(QStringLiteral("serial"));
        QList<int> seen;
        std::atomic<bool> anyOnMain{false};
        // A serial queue is expected to run the 200 jobs one at a time in submission order, on a
        // thread other than the main one.
        for (int i = 0; i < 200; ++i)
            q.async([&, i] {
                if (RunLoop::isMainThread())
                    anyOnMain = true;
                seen << i; // serial: no lock needed
            });
        // waitForIdle blocks until every queued job has finished, so reading seen from the main
        // thread afterwards does not race with the queue.
        q.waitForIdle();
        QCOMPARE(seen.size(), 200);
        for (int i = 0; i < 200; ++i)
            QCOMPARE(seen[i], i);
        QVERIFY(!anyOnMain.load());

        bool inside = false;
        // Inside sync, isCurrent must report that the code is running on this queue.
        q.sync([&] { inside = q.isCurrent(); });
        QVERIFY(inside);
        // sync from the queue itself runs inline instead of deadlocking
        bool nested = false;
        q.sync([&] { q.sync([&] { nested = true; }); });
        QVERIFY(nested);
    }

    void destructorDrainsQueuedWork()
    {
        std::atomic<int> n{0};
        {
            WorkQueue q(QStringLiteral("drain"));
            for (int i = 0; i < 50; ++i)
                q.async([&] {
                    QThread::usleep(100);
                    ++n;
                });
        }
        // All 50 increments are counted, so destruction waited for the queued jobs to run instead
        // of dropping them.
        QCOMPARE(n.load(), 50);
    }

    void concurrentQueueRunsEverything()
    {
        std::atomic<int> n{0};
        // Concurrent jobs may run in parallel, which is why the counter is atomic.
        for (int i = 0; i < 100; ++i)
            WorkQueue::concurrent([&] { ++n; });
        // Waits on the shared concurrent pool, not on a queue object, before the count is read.
        WorkQueue::waitForConcurrentIdle();
        QCOMPARE(n.load(), 100);
    }

    // ---- notification centre ----

    void notificationsDeliverByNameWithPayload()
    {
        NotificationCenter nc;
        int a = 0;
        int all = 0;
        QVariant payload;
        int observerA = 0;
        // The counters are plain ints because delivery here happens on the calling (main) thread.
        nc.addObserver(&observerA, QStringLiteral("A"), [&](const Notification& n) {
            ++a;
            payload = n.object;
        });
        // A null name registers observerA for every notification, so "A" and "B" both reach it and
        // all ends at 2.
        nc.addObserver(&observerA, QString(), [&](const Notification&) { ++all; });
        // The QVariantMap payload reaches observers as Notification::object.
        nc.post(QStringLiteral("A"), QVariantMap{{"api", "vexo_api"}});
        nc.post(QStringLiteral("B"));
        QCOMPARE(a, 1);
        QCOMPARE(all, 2);
        QCOMPARE(payload.toMap().value("api").toString(), QStringLiteral("vexo_api"));

        // Removing by observer and name drops only the "A" registration, so the catch-all still
        // counts the next post (all becomes 3) while a stays at 1.
        nc.removeObserver(&observerA, QStringLiteral("A"));
        nc.post(QStringLiteral("A"));
        QCOMPARE(a, 1);
        QCOMPARE(all, 3);
        // Removing by observer alone drops the rest of its registrations, which leaves the centre
        // empty.
        nc.removeObserver(&observerA);
        QCOMPARE(nc.observerCount(), 0);
    }

    void removalDuringDeliveryIsSafe()
    {
        NotificationCenter nc;
        int first = 0, second = 0, third = 0;
        int o1 = 0, o2 = 0, o3 = 0;
        // t3 is captured by reference and set before any post, so the third callback can remove
        // itself by token.
        NotificationCenter::Token t3 = 0;
        // Observers are called in registration order, so this one runs first and removes both
        // itself and o2 before o2's turn.
        nc.addObserver(&o1, QStringLiteral("N"), [&](const Notification&) {
            ++first;
            nc.removeObserver(&o1); // itself
            nc.removeObserver(&o2); // a later one in this same delivery
        });
        nc.addObserver(&o2, QStringLiteral("N"), [&](const Notification&) { ++second; });
        t3 = nc.addObserver(&o3, QStringLiteral("N"), [&](const Notification&) {
            ++third;
            nc.removeObserver(t3);
            // An observer added during a delivery is not called in that delivery (second stays 0)
            // but is called on the next one (second becomes 1).
            nc.addObserver(&o2, QStringLiteral("N"), [&](const Notification&) { ++second; });
        });
        nc.post(QStringLiteral("N"));
        QCOMPARE(first, 1);
        QCOMPARE(second, 0); // removed before its turn: not called
        QCOMPARE(third, 1);
        // Only the o2 registration added during the first delivery remains, so this post changes
        // only second.
        nc.post(QStringLiteral("N"));
        QCOMPARE(first, 1);
        QCOMPARE(second, 1);
        QCOMPARE(third, 1);
    }

    void postFromBackgroundDeliversOnMainThread()
    {
        NotificationCenter nc;
        std::atomic<bool> onMain{false};
        std::atomic<int> count{0};
        int o = 0;
        nc.addObserver(&o, QStringLiteral("X"), [&](const Notification&) {
            onMain = RunLoop::isMainThread();
            ++count;
        });
        WorkQueue q(QStringLiteral("bg"));
        // sync blocks until the closure has finished on the background queue.
        q.sync([&] { nc.post(QStringLiteral("X")); });
        // When sync returns, the observer has still not run, so a post from another thread is
        // queued for the main thread instead of being delivered inline.
        QCOMPARE(count.load(), 0); // not inside the background caller
        QTRY_COMPARE(count.load(), 1);
        QVERIFY(onMain.load());
    }

    // ---- text, digests, JSON ----

    void percentEscaping_data()
    {
        // Each row gives the text, extra bytes to escape on top of the default set, and the
        // expected result.
        QTest::addColumn<QString>("input");
        QTest::addColumn<QByteArray>("also");
        QTest::addColumn<QString>("expected");
        QTest::newRow("space and quotes") << "a b\"c<d>{e}" << QByteArray() << "a%20b%22c%3Cd%3E%7Be%7D";
        // The default set leaves = & / : ? and + untouched, so query delimiters survive.
        QTest::newRow("delimiters kept") << "x=1&y=/a:b?c+d" << QByteArray() << "x=1&y=/a:b?c+d";
        QTest::newRow("percent itself") << "50%" << QByteArray() << "50%25";
        // Non-ASCII characters are escaped one UTF-8 byte at a time, so é becomes %C3%A9.
        QTest::newRow("non-ASCII as UTF-8")
            << QString::fromUtf8("café ☕") << QByteArray() << "caf%C3%A9%20%E2%98%95";
        QTest::newRow("extra set") << "a,b/c!d" << QByteArray(",/!") << "a%2Cb%2Fc%21d";
        // With % in the extra set, an already escaped %2C is escaped again to %252C, while the
        // commas and parentheses from the set are escaped as well.
        QTest::newRow("catalog query set") << "fields=a,b&q=x%2Cy&p=(1)" << QByteArray("!*'();:@$,/?%#[]")
                                           << "fields=a%2Cb&q=x%252Cy&p=%281%29";
        QTest::newRow("brackets and pipe") << "[a]|b\\c^`" << QByteArray() << "%5Ba%5D%7Cb%5Cc%5E%60";
    }

    void percentEscaping()
    {
        QFETCH(QString, input);
        QFETCH(QByteArray, also);
        QFETCH(QString, expected);
        QCOMPARE(Text::percentEscape(input, also), expected);
    }

    void unreservedEscaping()
    {
        // Here - _ . and ~ pass through while space, +, = and & are escaped, unlike
        // percentEscape's default set, which kept =, & and +.
        QCOMPARE(Text::percentEscapeUnreserved(QStringLiteral("a-b_c.d~e f+g=h&i")),
                 QStringLiteral("a-b_c.d~e%20f%2Bg%3Dh%26i"));
    }

    void digests()
    {
        // HMAC-SHA1 vectors from RFC 2202 (cases 2 and 6).
        QCOMPARE(Text::hmacSha1Hex(QStringLiteral("Jefe"), QStringLiteral("what do ya want for nothing?")),
                 QStringLiteral("effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"));
        // An 80-byte key is longer than SHA-1's 64-byte block, which makes HMAC hash the key
        // first.
        const QByteArray key(80, '\xaa');
        QCOMPARE(Text::hmacSha1(key, "Test Using Larger Than Block-Size Key - Hash Key First").toHex(),
                 QByteArray("aa4ae5e15272d00e95705637ce8a3b55ed402112"));
        // This is the Base64 form of the same 20-byte digest checked in hex above: 20 bytes give
        // 28 characters with one padding character.
        QCOMPARE(Text::hmacSha1Base64(QStringLiteral("Jefe"), QStringLiteral("what do ya want for nothing?")),
                 QStringLiteral("7/zfauXrL6LSdBbV8YTfnCWafHk="));
        // MD5 vectors from RFC 1321; empty text gives none.
        QCOMPARE(Text::stringFromMD5(QStringLiteral("abc")),
                 QStringLiteral("900150983cd24fb0d6963f7d28e17f72"));
        QCOMPARE(Text::stringFromMD5(QStringLiteral("message digest")),
                 QStringLiteral("f96b697d7cb7938d525a2f31aaf161d0"));
        // A null string and an empty string both give a null result instead of a digest.
        QVERIFY(Text::stringFromMD5(QString()).isNull());
        QVERIFY(Text::stringFromMD5(QStringLiteral("")).isNull());
    }

    void uuidTextIsFreshAndUrlSafe()
    {
        const QString a = Text::uuidText();
        const QString b = Text::uuidText();
        // Two calls must give different texts.
        QVERIFY(a != b);
        // Static, so the pattern is compiled once; it accepts only upper-case hexadecimal groups
        // of 8-4-4-4-12 characters.
        static const QRegularExpression form(
            QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
        QVERIFY2(form.match(a).hasMatch(), qPrintable(a));
        // Hex digits and hyphens need no escaping, so a uuid text passes through escapeForURL
        // unchanged.
        QCOMPARE(Text::escapeForURL(a), a);
    }

    void sanitizeAndLenientJson()
    {
        // Null and undefined become an empty string by default, or the supplied fallback when one
        // is given.
        QCOMPARE(Json::sanitize(QJsonValue(QJsonValue::Null)), QJsonValue(QString()));
        QCOMPARE(Json::sanitize(QJsonValue(QJsonValue::Undefined)), QJsonValue(QString()));
        QCOMPARE(Json::sanitize(QJsonValue(QJsonValue::Null), QJsonValue(7)), QJsonValue(7));
        // Falsy values such as 0 and false are real values and are kept even when a fallback is
        // supplied.
        QCOMPARE(Json::sanitize(QJsonValue(0)), QJsonValue(0)); // zero is a value, not "missing"
        QCOMPARE(Json::sanitize(QJsonValue(false), QJsonValue(true)), QJsonValue(false));
        // A whole-number double is rendered without a decimal part.
        QCOMPARE(Json::string(QJsonValue(12345.0)), QStringLiteral("12345"));
        QCOMPARE(Json::string(QJsonValue(QStringLiteral("x"))), QStringLiteral("x"));

        // Invalid UTF-8 is replaced, not a parse failure.
        const QByteArray body = "{\"results\": [\"caf\xff\"]}";
        const QJsonValue v = Json::parseLenient(body);
        QVERIFY(v.isObject());
        QCOMPARE(v.toObject().value("results").toArray().at(0).toString(),
                 QString::fromUtf8("caf\xEF\xBF\xBD"));
        QString err;
        // Truncated JSON returns undefined and fills the optional error text.
        QVERIFY(Json::parseLenient("{\"results\": [1, 2", &err).isUndefined());
        QVERIFY(!err.isEmpty());
        // An empty body is also undefined.
        QVERIFY(Json::parseLenient("").isUndefined());
    }

    // ---- device facts ----

    void platformFacts_data()
    {
        // Each row fixes the machine string and screen width, then gives the expected description,
        // type number and mirroring flag.
        QTest::addColumn<QString>("machine");
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("description");
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("mirroring");
        QTest::newRow("iFPGA") << "iFPGA" << 1024 << "iFPGA" << 22 << false;
        QTest::newRow("iPhone1,1") << "iPhone1,1" << 1024 << "iPhone 1G" << 4 << false;
        QTest::newRow("iPhone1,2") << "iPhone1,2" << 1024 << "iPhone 3G" << 5 << false;
        QTest::newRow("iPhone2,1") << "iPhone2,1" << 1024 << "iPhone 3GS" << 6 << false;
        QTest::newRow("iPhone3,1") << "iPhone3,1" << 1024 << "iPhone 4 (GSM)" << 7 << false;
        QTest::newRow("iPhone3,3") << "iPhone3,3" << 1024 << "iPhone 4 (CDMA)" << 8 << false;
        QTest::newRow("iPhone4,1") << "iPhone4,1" << 1024 << "iPhone 4S (GSM)" << 9 << true;
        QTest::newRow("iPhone4,3") << "iPhone4,3" << 1024 << "iPhone 4S (CDMA)" << 9 << true;
        // An unlisted variant of a listed model number keeps that model's type and mirroring flag
        // but gets the generic description.
        QTest::newRow("iPhone4,9 unknown") << "iPhone4,9" << 1024 << "Unknown iPhone" << 9 << true;
        QTest::newRow("iPod1,1") << "iPod1,1" << 1024 << "iPod touch 1G" << 10 << false;
        QTest::newRow("iPod2,1") << "iPod2,1" << 1024 << "iPod touch 2G" << 11 << false;
        QTest::newRow("iPod3,1") << "iPod3,1" << 1024 << "iPod touch 3G" << 12 << false;
        QTest::newRow("iPod4,1") << "iPod4,1" << 1024 << "iPod touch 4G" << 13 << false;
        QTest::newRow("iPad1,1") << "iPad1,1" << 1024 << "iPad 1G" << 14 << false;
        QTest::newRow("iPad2,1") << "iPad2,1" << 1024 << "iPad 2G (WiFi)" << 15 << true;
        QTest::newRow("iPad2,2") << "iPad2,2" << 1024 << "iPad 2G (3G GSM)" << 16 << true;
        QTest::newRow("iPad2,3") << "iPad2,3" << 1024 << "iPad 2G (3G CDMA)" << 17 << true;
        QTest::newRow("iPad3,1") << "iPad3,1" << 1024 << "iPad 3G (WiFi)" << 21 << false;
        QTest::newRow("iPad3,2") << "iPad3,2" << 1024 << "iPad 3G (4G GSM)" << 21 << false;
        QTest::newRow("iPad3,3") << "iPad3,3" << 1024 << "iPad 3G (4G CDMA)" << 21 << false;
        QTest::newRow("AppleTV2,1") << "AppleTV2,1" << 1024 << "Apple TV 2G" << 18 << false;
        QTest::newRow("unknown iPhone") << "iPhone9,9" << 1024 << "Unknown iPhone" << 19 << false;
        QTest::newRow("unknown iPod") << "iPod9,1" << 1024 << "Unknown iPod" << 20 << false;
        QTest::newRow("unknown iPad") << "iPad9,1" << 1024 << "Unknown iPad" << 21 << false;
        // The desktop host is the tablet whatever its architecture and window width.
        QTest::newRow("x86_64 wide") << "x86_64" << 1024 << "iPad Simulator" << 3 << false;
        QTest::newRow("x86_64 narrow") << "x86_64" << 767 << "iPad Simulator" << 3 << false;
        QTest::newRow("i386 at 768") << "i386" << 768 << "iPad Simulator" << 3 << false;
        QTest::newRow("i86 narrow") << "i86" << 320 << "iPad Simulator" << 3 << false;
        QTest::newRow("aarch64") << "aarch64" << 1024 << "iPad Simulator" << 3 << false;
        QTest::newRow("aarch64 narrow") << "aarch64" << 320 << "iPad Simulator" << 3 << false;
        // A string that matches no known family gives the generic description and type 0.
        QTest::newRow("unknown model") << "AppleTV3,1" << 1024 << "Unknown iOS device" << 0 << false;
    }

    void platformFacts()
    {
        QFETCH(QString, machine);
        QFETCH(int, width);
        QFETCH(QString, description);
        QFETCH(int, type);
        QFETCH(bool, mirroring);
        // Both overrides are set before any fact is read; reading platformName back shows the
        // override is in effect.
        Device::setPlatformNameForTesting(machine);
        Device::setMainScreenWidthForTesting(width);
        QCOMPARE(Device::platformName(), machine);
        QCOMPARE(Device::platformDescription(), description);
        QCOMPARE(Device::platformType(), type);
        QCOMPARE(Device::supportsSystemMirroring(), mirroring);
    }

    void deviceIdentifiers()
    {
        // The interface idiom is checked without overrides, so it is expected to be the pad idiom
        // on any host.
        QCOMPARE(Device::userInterfaceIdiom(), int(Device::IdiomPad));
        Device::setMacAddressForTesting(QStringLiteral("0A:1B:2C:3D:4E:5F"), true);
        // The per-app identifier is the MD5 of the address followed by the bundle identifier, and
        // the global one is the MD5 of the address alone.
        QCOMPARE(Device::uniqueDeviceIdentifier(),
                 Text::stringFromMD5(QStringLiteral("0A:1B:2C:3D:4E:5F") + Bundle::identifier()));
        QCOMPARE(Device::uniqueGlobalDeviceIdentifier(),
                 Text::stringFromMD5(QStringLiteral("0A:1B:2C:3D:4E:5F")));
        // An MD5 hex string is 32 characters (16 bytes, two hex digits each).
        QCOMPARE(Device::uniqueDeviceIdentifier().size(), 32);

        // Without an address the formula has no address part; the global one is none.
        Device::setMacAddressForTesting(std::nullopt, true);
        QCOMPARE(Device::uniqueDeviceIdentifier(), Text::stringFromMD5(Bundle::identifier()));
        QVERIFY(Device::uniqueGlobalDeviceIdentifier().isNull());

        // The real address, where the machine has one, is in the fixed upper-case form.
        Device::setMacAddressForTesting(std::nullopt, false);
        // The check runs only when the host reports an address, so hosts without one still pass.
        if (auto mac = Device::macaddress()) {
            static const QRegularExpression form(QStringLiteral("^([0-9A-F]{2}:){5}[0-9A-F]{2}$"));
            QVERIFY2(form.match(*mac).hasMatch(), qPrintable(*mac));
        }
    }

    void bundleFactsComeFromTheBuild()
    {
        QVERIFY(!Bundle::version().isEmpty());
        // Only the shape of the version is checked (non-empty, with a dot), since its value comes
        // from the build.
        QVERIFY(Bundle::version().contains(QLatin1Char('.')));
        QCOMPARE(Bundle::identifier(), QStringLiteral("org.zrp.tablet"));
        QCOMPARE(Bundle::displayName(), QStringLiteral("ZRP"));
    }

    void versionComparison_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        // expected is the sign of compare(a, b): -1, 0 or 1.
        QTest::addColumn<int>("expected");
        QTest::newRow("equal") << "1.0.0"
                               << "1.0.0" << 0;
        QTest::newRow("numeric not lexical") << "1.10"
                                             << "1.9" << 1;
        QTest::newRow("longer is newer") << "1.0.1"
                                         << "1.0" << 1;
        QTest::newRow("pre-release is older") << "2.0b3"
                                              << "2.0" << -1;
        QTest::newRow("pre-releases by text") << "2.0a1"
                                              << "2.0b1" << -1;
        QTest::newRow("leading zeros") << "1.010"
                                       << "1.10" << 0;
        QTest::newRow("long numbers") << "1.123456789012345678901"
                                      << "1.123456789012345678900" << 1;
        QTest::newRow("one part higher") << "1.0.0.1"
                                         << "1.0.0" << 1;
    }

    void versionComparison()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, expected);
        QCOMPARE(VersionComparator::compare(a, b), expected);
        // Swapping the arguments must flip the sign, so each row checks both directions.
        QCOMPARE(VersionComparator::compare(b, a), -expected);
    }

    // ---- configuration ----

    void configDefaultsIniAndSandbox()
    {
        // A fresh Config carries built-in defaults; only the lengths of the stored keys are
        // checked, not their contents.
        Config c;
        QCOMPARE(c.url("catalog.base_url").path(), QStringLiteral("/vexo/v1/"));
        QCOMPARE(c.value("catalog.tablet_consumer_key").size(), 44);
        QCOMPARE(c.value("catalog.phone_consumer_key").size(), 46);
        QCOMPARE(c.value("catalog.tablet_secret_key").size(), 36);

        QTemporaryDir dir;
        const QString ini = dir.filePath("zrp.ini");
        QFile f(ini);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // INI sections and keys are read back as dotted "section.key" names.
        f.write("[catalog]\nbase_url = https://staging.example/vexo/v1/\n[analytics]\naccount_id = ZA-1\n");
        f.close();
        Error e;
        QVERIFY(c.loadIni(ini, &e));
        QCOMPARE(c.value("catalog.base_url"), QStringLiteral("https://staging.example/vexo/v1/"));
        QCOMPARE(c.value("analytics.account_id"), QStringLiteral("ZA-1"));

        // A typo is refused whole: nothing of that file is applied.
        QFile g(dir.filePath("bad.ini"));
        QVERIFY(g.open(QIODevice::WriteOnly));
        g.write("[catalog]\nbase_url = https://other.example/vexo/v1/\nbase_ulr = x\n");
        g.close();
        // The rejected file also set base_url, yet the value from the earlier file remains, and
        // the error names the unknown dotted key.
        QVERIFY(!c.loadIni(g.fileName(), &e));
        QVERIFY(e.message().contains(QStringLiteral("catalog.base_ulr")));
        QCOMPARE(c.value("catalog.base_url"), QStringLiteral("https://staging.example/vexo/v1/"));
        // A missing file is also reported as a failure.
        QVERIFY(!c.loadIni(dir.filePath("missing.ini"), &e));

        // Rebinding keeps each URL setting's path and replaces what comes before it with the
        // sandbox origin.
        c.rebindToSandbox(QUrl(QStringLiteral("http://127.0.0.1:5555/")));
        QCOMPARE(c.value("catalog.base_url"), QStringLiteral("http://127.0.0.1:5555/vexo/v1/"));
        QCOMPARE(c.value("remote_config.url"),
                 QStringLiteral("http://127.0.0.1:5555/config/ipad-conf.plist"));
        QCOMPARE(c.value("analytics.collector_url"), QStringLiteral("http://127.0.0.1:5555/collect"));
        // Keys are not URLs and stay as they were.
        QCOMPARE(c.value("analytics.account_id"), QStringLiteral("ZA-1"));
    }

    void configDataDirs()
    {
        Config c;
        // The XDG variables are set before the path getters are called, and the defaults add a
        // zrp-tablet folder under each root.
        qputenv("XDG_DATA_HOME", "/tmp/xdg-data");
        qputenv("XDG_CACHE_HOME", "/tmp/xdg-cache");
        QCOMPARE(c.settingsPath(), QStringLiteral("/tmp/xdg-data/zrp-tablet/settings.sqlite"));
        QCOMPARE(c.httpCacheDir(), QStringLiteral("/tmp/xdg-cache/zrp-tablet/http-cache"));
        // An explicit data dir replaces both XDG roots, and every file then sits directly under it
        // with no app folder.
        c.setDataDir(QStringLiteral("/tmp/zrp-one"));
        QCOMPARE(c.settingsPath(), QStringLiteral("/tmp/zrp-one/settings.sqlite"));
        QCOMPARE(c.httpCacheDir(), QStringLiteral("/tmp/zrp-one/http-cache"));
        QCOMPARE(c.calendarPath(), QStringLiteral("/tmp/zrp-one/calendar.ics"));
    }
};

// Builds a core application without a GUI and runs every test slot; the moc include below is
// needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestCore)
#include "test_core.moc"
