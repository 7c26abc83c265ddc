#include "SandboxServer.h"
#include "analytics/AnalyticsTracker.h"
#include "app/ContainerViewController.h"
#include "app/ZRPiPadAppDelegate.h"
#include "catalog/VEXOClientAPI.h"
#include "core/Config.h"
#include "net/HttpClient.h"
#include "net/Reachability.h"
#include "store/KeyValueStore.h"
#include "ui/AlertView.h"
#include "ui/LoadingOverlay.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

using namespace zrp;

namespace {
// Records the outcome of one catalog call. done is set on failure too, so the wait in initTestCase
// ends either way; after a failure results stays empty and the isEmpty check fails instead.
struct Collector : VEXOClientAPIDelegate
{
    bool done = false;
    VEXOResults results;
    void didFindResults(const QString&, const VEXOResults& r) override
    {
        results = r;
        done = true;
    }
    void didFail(const QString&, const Error&) override { done = true; }
};
} // namespace

class TestDeepLinks : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<SandboxServer> m_sandbox;
    std::unique_ptr<KeyValueStore> m_store;
    std::unique_ptr<FakeReachability> m_reach;
    std::unique_ptr<ZRPiPadAppDelegate> m_delegate;
    QString m_mediaId, m_episodeTitle, m_slug, m_programTitle;

    // Asks the sandbox for its whole request log (since=0, so the list grows over the run) and
    // blocks for up to 10 seconds. On a timeout it only warns and returns an empty array, so
    // callers see no requests rather than an error here.
    QJsonArray sandboxRequests()
    {
        QJsonArray out;
        bool done = false;
        HttpClient::shared().send(
            HttpRequest(QUrl(m_sandbox->baseUrl().toString() + "/_sandbox/requests?since=0")),
            [&](const HttpResponse& r, const Error&) {
                out = QJsonDocument::fromJson(r.body).object().value("requests").toArray();
                done = true;
            });
        if (!QTest::qWaitFor([&] { return done; }, 10000))
            qWarning("the request log did not answer");
        return out;
    }

    // Counts logged requests whose path lies under /vexo/v1/, which are the catalog look-ups.
    // Because the log is cumulative, cases compare the count before and after a link to prove the
    // link caused no look-up.
    int catalogRequestCount()
    {
        int n = 0;
        for (const QJsonValue& r : sandboxRequests())
            if (r.toObject().value("path").toString().startsWith("/vexo/v1/"))
                ++n;
        return n;
    }

    // Only hits of type "event" from the tracker's queue; they stay there because the collector
    // URL set in initTestCase points at port 9 on localhost.
    QList<AnalyticsHit> events() const
    {
        QList<AnalyticsHit> out;
        for (const AnalyticsHit& h : AnalyticsTracker::sharedInstance()->queuedHits())
            if (h.type == QLatin1String("event"))
                out << h;
        return out;
    }

    // Waits up to 15 seconds for any visible alert and returns the first one, or nullptr on a
    // timeout so the caller's QVERIFY reports it.
    ui::AlertView* waitForAlert()
    {
        if (!QTest::qWaitFor([] { return !ui::AlertView::visibleAlerts().isEmpty(); }, 15000))
            return nullptr;
        return ui::AlertView::visibleAlerts().value(0);
    }

private slots:
    // Order matters: the sandbox must be running before Config is rebound to its URL, and the
    // store and reachability must be shared before the delegate launches.
    void initTestCase()
    {
        m_sandbox = std::make_unique<SandboxServer>();
        QVERIFY(m_sandbox->start());
        Config::shared().setDataDir(m_dir.path());
        Config::shared().rebindToSandbox(m_sandbox->baseUrl());
        m_store = std::make_unique<KeyValueStore>(m_dir.filePath("settings.sqlite"));
        KeyValueStore::setShared(m_store.get());
        // Reports Wi-Fi so the app treats the network as reachable throughout.
        m_reach = std::make_unique<FakeReachability>(Reachability::ReachableViaWiFi);
        Reachability::setShared(m_reach.get());
        // The alerts here are the links' own: no launch questions in front of them.
        Config::shared().setValue(QStringLiteral("rating.enabled"), QStringLiteral("false"));
        Config::shared().setValue(QStringLiteral("survey.enabled"), QStringLiteral("false"));
        m_delegate = std::make_unique<ZRPiPadAppDelegate>();
        QVERIFY(m_delegate->didFinishLaunchingWithOptions());
        // The events stay queued where the test reads them: nothing collects them.
        AnalyticsTracker::sharedInstance()->setCollectorURL(
            QUrl(QStringLiteral("http://127.0.0.1:9/collect")));

        // A real video and a real program of the sample catalog.
        Collector c;
        // A real catalog call through the rebound configuration; the first episode of group
        // "ipad_previews" supplies the ids every link case uses.
        VEXOClientAPI api;
        api.setDelegate(&c);
        api.getEpisodesByGroup(QStringLiteral("ipad_previews"), QStringLiteral("pick"));
        QTRY_VERIFY_WITH_TIMEOUT(c.done, 15000);
        QVERIFY(!c.results.episodes.isEmpty());
        const VEXOEpisode& e = c.results.episodes.first();
        m_mediaId = e.mediaID();
        m_episodeTitle = e.title().value_or(QString());
        QVERIFY(e.program());
        m_programTitle = e.program()->title();
        // The slug is read from the program's raw dictionary; the program cases build their links
        // from it.
        m_slug = e.program()->programDictionary().value(QStringLiteral("slug")).toString();
        QVERIFY(!m_mediaId.isEmpty());
        QVERIFY(!m_slug.isEmpty());
    }

    void cleanup()
    {
        // Fault orders not spent by one case must not fail the next one's look-up.
        bool cleared = false;
        HttpRequest clear(QUrl(m_sandbox->baseUrl().toString() + "/_sandbox/faults"));
        clear.method = "DELETE";
        HttpClient::shared().send(clear, [&](const HttpResponse&, const Error&) { cleared = true; });
        QVERIFY(QTest::qWaitFor([&] { return cleared; }, 10000));
        // Dismisses every alert a case left open, so that waitForAlert in the next case cannot
        // return an old one.
        for (ui::AlertView* a : ui::AlertView::visibleAlerts())
            a->dismissWithClickedButtonIndex(-1, false);
        // Dismissed alerts that own themselves go on a later turn; let them go now.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void cleanupTestCase()
    {
        // The delegate is released first, while the shared store and reachability it was launched
        // with are still installed.
        m_delegate.reset();
        Reachability::setShared(nullptr);
        KeyValueStore::setShared(nullptr);
        m_sandbox->stop();
    }

    void queryParsing()
    {
        // Parses the query directly, without a link. For example, "a" appears twice and the later
        // "2" wins, and "flag" has no "=" so it is kept with an empty value.
        const auto q =
            ZRPiPadAppDelegate::parseQuery(QStringLiteral("a=1&b=x%20y&flag&a=2&&c=%E2%9C%93&d=%FF&e=1=2"));
        QCOMPARE(q.value("a"), QStringLiteral("2")); // later wins
        QCOMPARE(q.value("b"), QStringLiteral("x y"));
        QVERIFY(q.contains("flag"));
        QCOMPARE(q.value("flag"), QString());
        QCOMPARE(q.value("c"), QString::fromUtf8("\xE2\x9C\x93"));
        QCOMPARE(q.value("d"), QString());             // not UTF-8: empty
        QCOMPARE(q.value("e"), QStringLiteral("1=2")); // split at the first "=" only
        // A leading U+FEFF is kept, in keys and in values.
        const auto bom = ZRPiPadAppDelegate::parseQuery(QStringLiteral("%EF%BB%BFk=%EF%BB%BFv"));
        QCOMPARE(bom.keys(), QStringList{QStringLiteral("\uFEFFk")});
        QCOMPARE(bom.value(QStringLiteral("\uFEFFk")), QStringLiteral("\uFEFFv"));
    }

    void videoLinkOpensItsEpisode()
    {
        // Right after handleOpenURL returns, the look-up is already running and the overlay is
        // showing; only then does the test wait for it to end.
        QVERIFY(m_delegate->handleOpenURL(QStringLiteral("zrptv://video/%1").arg(m_mediaId)));
        QVERIFY(m_delegate->isLookingUp());
        QVERIFY(ContainerViewController::sharedInstance()->loadingView()->isShowing());
        QTRY_VERIFY_WITH_TIMEOUT(!m_delegate->isLookingUp(), 15000);
        QTRY_VERIFY(ContainerViewController::sharedInstance()->activeController() &&
                    ContainerViewController::sharedInstance()->activeController()->title() == m_episodeTitle);
        // The video's page shows the overlay while it asks for the program's videos.
        QTRY_VERIFY_WITH_TIMEOUT(!ContainerViewController::sharedInstance()->loadingView()->isShowing(),
                                 15000);
        // The link's event is the newest one queued: the action is kind and id joined by "|", and
        // the label is the full link.
        const AnalyticsHit last = events().last();
        QCOMPARE(last.category, QStringLiteral("external_link"));
        QCOMPARE(last.action, QStringLiteral("video|%1").arg(m_mediaId));
        QCOMPARE(last.label, QStringLiteral("zrptv://video/%1").arg(m_mediaId));
    }

    void programLinkJoinsThePathIntoTheSlug()
    {
        // The slash inside the link's path is dropped: "a/b" looks up "ab".
        const QString half = m_slug.left(m_slug.size() / 2);
        // Example: a slug "late-show" of size 9 gives half = "late" (9 / 2 = 4) and the link
        // program/late/-show, which must still look up "late-show".
        const QString link = QStringLiteral("zrptv://program/%1/%2").arg(half, m_slug.mid(half.size()));
        QVERIFY(m_delegate->handleOpenURL(link));
        QTRY_VERIFY_WITH_TIMEOUT(!m_delegate->isLookingUp(), 15000);
        QTRY_VERIFY(ContainerViewController::sharedInstance()->activeController() &&
                    ContainerViewController::sharedInstance()->activeController()->title() == m_programTitle);
        bool sawSlug = false;
        // Passes if any logged request's query holds filter_slug followed by the whole slug as
        // typed, so the joined slug did reach the catalog.
        for (const QJsonValue& r : sandboxRequests())
            sawSlug = sawSlug || r.toObject().value("query").toString().contains("filter_slug=" + m_slug);
        QVERIFY(sawSlug);
    }

    void lookUpsThatFindNothingOrFail_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("message");
        // An empty fault means no fault is injected and the id simply does not exist in the
        // catalog.
        QTest::newRow("unknown video") << "zrptv://video/999999999"
                                       << ""
                                       << "Sorry, that video is not currently available for ZRP mobile";
        QTest::newRow("unknown program") << "zrptv://program/no-such-show"
                                         << ""
                                         << "Sorry, that program is not currently available for ZRP mobile";
        // The fault order aims status 503 at requests under /vexo/v1/videos/, count=8, so the
        // look-up fails rather than finding nothing and gets its own message; cleanup clears
        // whatever part of the order is left.
        QTest::newRow("service failing") << "zrptv://video/1"
                                         << "prefix=/vexo/v1/videos/,count=8,status=503"
                                         << "Sorry, there was a problem trying to load that video";
    }

    void lookUpsThatFindNothingOrFail()
    {
        QFETCH(QString, link);
        QFETCH(QString, fault);
        QFETCH(QString, message);
        if (!fault.isEmpty())
            QVERIFY(m_sandbox->addFault(fault));
        QVERIFY(m_delegate->handleOpenURL(link));
        ui::AlertView* alert = waitForAlert();
        QVERIFY(alert);
        QCOMPARE(alert->title(), QStringLiteral("External Link Error"));
        QCOMPARE(alert->message(), message);
        QCOMPARE(alert->buttonTitleAtIndex(0), QStringLiteral("OK"));
        // By the time the alert is visible, the look-up has ended and the overlay is hidden.
        QVERIFY(!m_delegate->isLookingUp());
        QVERIFY(!ContainerViewController::sharedInstance()->loadingView()->isShowing());
    }

    // What the catalog read as each look-up's value of key, in request order.
    QStringList catalogValues(const QString& key)
    {
        QStringList out;
        for (const QJsonValue& r : sandboxRequests()) {
            if (!r.toObject().value("path").toString().startsWith("/vexo/v1/"))
                continue;
            for (const QString& piece : r.toObject().value("query").toString().split('&')) {
                if (!piece.startsWith(key + '='))
                    continue;
                // The text after "key=" has '+' turned into a space before percent-decoding, as in
                // form encoding, so both "late+night" and "late%20night" read back as "late
                // night".
                QByteArray value = piece.mid(key.size() + 1).toUtf8();
                value.replace('+', ' ');
                out << QString::fromUtf8(QByteArray::fromPercentEncoding(value));
            }
        }
        return out;
    }

    // Each row gives a link, the query key it should fill and the decoded value the catalog must
    // receive. "100%25" must arrive as "100%": decoded once it is exact, while a second decoding
    // would leave no valid "%25" to read.
    void linkIdIsUnescapedOnce_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("asked");
        QTest::newRow("blank") << "zrptv://program/late%20night"
                               << "filter_slug"
                               << "late night";
        QTest::newRow("quotes") << "zrptv://program/o%22neil%27s"
                                << "filter_slug"
                                << "o\"neil's";
        QTest::newRow("non-ascii escaped") << "zrptv://program/caf%C3%A9-k%C3%B6ln"
                                           << "filter_slug" << QString::fromUtf8("café-köln");
        QTest::newRow("non-ascii as typed") << QString::fromUtf8("zrptv://program/stra\xC3\x9F"
                                                                 "e")
                                            << "filter_slug"
                                            << QString::fromUtf8("stra\xC3\x9F"
                                                                 "e");
        QTest::newRow("percent sign") << "zrptv://program/100%25"
                                      << "filter_slug"
                                      << "100%";
        // The id escapes every digit, yet the catalog must still receive the plain "999".
        QTest::newRow("video id") << "zrptv://video/%39%39%39"
                                  << "filter_tp_media_object_id"
                                  << "999";
        // The slash is dropped even when it arrives as %2F, so the slash is removed after
        // unescaping: "a%2Fb" becomes "ab".
        QTest::newRow("escaped slash joins too") << "zrptv://program/a%2Fb"
                                                 << "filter_slug"
                                                 << "ab";
    }

    // The catalog is asked for exactly the id the link names, whatever letters it holds.
    void linkIdIsUnescapedOnce()
    {
        QFETCH(QString, link);
        QFETCH(QString, key);
        QFETCH(QString, asked);
        // None of these ids exist, so each look-up ends in the "not available" alert; only after
        // it shows is the request log read.
        QVERIFY(m_delegate->handleOpenURL(link));
        ui::AlertView* alert = waitForAlert();
        QVERIFY(alert);
        const QString kind = key == QLatin1String("filter_slug") ? "program" : "video";
        QCOMPARE(alert->message(),
                 QStringLiteral("Sorry, that %1 is not currently available for ZRP mobile").arg(kind));
        // The newest logged value for the key is compared. If nothing was logged, value(-1)
        // returns an empty string, so the comparison fails instead of crashing.
        QCOMPARE(catalogValues(key).value(catalogValues(key).size() - 1), asked);
    }

    void escapedLinkFindsItsProgram()
    {
        // The first letter escaped: only an id unescaped once is the real slug.
        const QString escaped =
            QStringLiteral("%%1").arg(int(m_slug.at(0).unicode()), 2, 16, QLatin1Char('0')) + m_slug.mid(1);
        QVERIFY(m_delegate->handleOpenURL(QStringLiteral("zrptv://program/") + escaped));
        QTRY_VERIFY_WITH_TIMEOUT(!m_delegate->isLookingUp(), 15000);
        QTRY_VERIFY(ContainerViewController::sharedInstance()->activeController() &&
                    ContainerViewController::sharedInstance()->activeController()->title() == m_programTitle);
        QVERIFY(ui::AlertView::visibleAlerts().isEmpty());
    }

    // The refused ids hold &, =, # or ?, plain or escaped, or they are empty, only slashes, not
    // UTF-8, or longer than 256 characters. The last row is 771 characters raw but 257 once each
    // "%62" is decoded to "b", so the length is judged after unescaping.
    void refusedLinkIds_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("kind");
        QTest::newRow("added query") << "zrptv://video/1&filter_id__in=2"
                                     << "video";
        QTest::newRow("escaped ampersand") << "zrptv://program/a%26filter_id__in%3D2"
                                           << "program";
        QTest::newRow("equals") << "zrptv://program/a=b"
                                << "program";
        QTest::newRow("fragment") << "zrptv://program/a#b"
                                  << "program";
        QTest::newRow("escaped question mark") << "zrptv://video/1%3Fx"
                                               << "video";
        QTest::newRow("empty") << "zrptv://program/"
                               << "program";
        QTest::newRow("only slashes") << "zrptv://video///"
                                      << "video";
        QTest::newRow("not utf-8") << "zrptv://program/%FF%FE"
                                   << "program";
        QTest::newRow("too long") << "zrptv://program/" + QString(257, QLatin1Char('a')) << "program";
        QTest::newRow("too long once unescaped")
            << "zrptv://program/" + QString(257, QLatin1Char('b')).replace("b", "%62") << "program";
    }

    // An id that could add to the catalog query, or none at all, is not asked for.
    void refusedLinkIds()
    {
        QFETCH(QString, link);
        QFETCH(QString, kind);
        const int before = catalogRequestCount();
        // The link still counts as handled: no look-up starts, the user sees the same alert as for
        // an unknown id, the catalog request count does not change, and an external_link event is
        // still queued.
        QVERIFY(m_delegate->handleOpenURL(link));
        QVERIFY(!m_delegate->isLookingUp());
        ui::AlertView* alert = waitForAlert();
        QVERIFY(alert);
        QCOMPARE(alert->title(), QStringLiteral("External Link Error"));
        QCOMPARE(alert->message(),
                 QStringLiteral("Sorry, that %1 is not currently available for ZRP mobile").arg(kind));
        QVERIFY(!ContainerViewController::sharedInstance()->loadingView()->isShowing());
        QCOMPARE(catalogRequestCount(), before);
        QCOMPARE(events().last().category, QStringLiteral("external_link"));
    }

    // 256 characters is the longest id accepted: the look-up starts, ends in an alert because
    // nothing matches, and the catalog receives the id unchanged.
    void longestIdIsStillAskedFor()
    {
        const QString id(256, QLatin1Char('z'));
        QVERIFY(m_delegate->handleOpenURL(QStringLiteral("zrptv://program/") + id));
        QVERIFY(m_delegate->isLookingUp());
        QVERIFY(waitForAlert());
        QCOMPARE(catalogValues("filter_slug").last(), id);
    }

    void unknownKindAlertsWithoutARequest()
    {
        const int before = catalogRequestCount();
        const int eventsBefore = int(events().size());
        // An unknown kind gets its own message, with the link appended directly after the colon;
        // exactly one event is queued, with action "channel|5".
        QVERIFY(m_delegate->handleOpenURL(QStringLiteral("zrptv://channel/5")));
        ui::AlertView* alert = waitForAlert();
        QCOMPARE(
            alert->message(),
            QStringLiteral("Sorry, there was a problem trying to load the external link:zrptv://channel/5"));
        QCOMPARE(catalogRequestCount(), before);
        QCOMPARE(int(events().size()), eventsBefore + 1);
        QCOMPARE(events().last().action, QStringLiteral("channel|5"));
        // An empty link is not handled at all.
        QVERIFY(!m_delegate->handleOpenURL(QString()));
    }

    void referrerNeedsAllThreeUtmKeys()
    {
        // Cleared first so that no earlier case's referrer can satisfy the first check.
        AnalyticsTracker::sharedInstance()->setReferrer(QString());
        // Only utm_campaign and utm_source are present here, so the referrer stays empty. The next
        // link adds utm_medium, and the referrer becomes the three pairs in the order the link
        // gives them.
        m_delegate->handleOpenURL(QStringLiteral("zrptv://channel/1?utm_campaign=a&utm_source=b"));
        QCOMPARE(AnalyticsTracker::sharedInstance()->referrer(), QString());
        m_delegate->handleOpenURL(
            QStringLiteral("zrptv://channel/1?utm_campaign=a&utm_source=b&utm_medium=c"));
        QCOMPARE(AnalyticsTracker::sharedInstance()->referrer(),
                 QStringLiteral("utm_campaign=a&utm_source=b&utm_medium=c"));
    }
};

// Creates the application object and runs the private slots in declaration order, with cleanup
// after each one, so every case relies on the ids initTestCase stored.
QTEST_MAIN(TestDeepLinks)
#include "test_deeplinks.moc"
