// The outside facilities against the embedded network: the rating prompt's due rules on the
// virtual clock, survey invitations, and audience beacons.

#include "SandboxServer.h"
#include "core/Clock.h"
#include "core/Config.h"
#include "core/Device.h"
#include "net/Reachability.h"
#include "outside/AudienceMeter.h"
#include "outside/RatingPrompt.h"
#include "outside/SurveyInvitations.h"
#include "store/KeyValueStore.h"
#include "ui/AlertView.h"
#include "ui/Kit.h"

#include <QCryptographicHash>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

using namespace zrp;
using namespace zrp::ui;

namespace {

// Status and raw body of one reply from fetch; status stays 0 when the reply carries no HTTP
// status attribute, as after a dropped connection.
struct Answer
{
    int status = 0;
    QByteArray body;
    // A body that is not a JSON object yields an empty object, so callers' value() lookups give
    // undefined values and toArray() an empty array.
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
};

// A plain Qt request, independent of the client code under test.
Answer fetch(const QByteArray& method, const QUrl& url, const QByteArray& body = {})
{
    QNetworkAccessManager nam;
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    // sendCustomRequest lets this one helper send GET, POST and DELETE alike; the JSON content
    // type is set even when there is no body.
    QNetworkReply* reply = nam.sendCustomRequest(request, method, body);
    // The local event loop blocks the caller until the reply finishes while still processing
    // events in the meantime.
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    // Status and body are read out before the reply is scheduled for deletion.
    Answer a{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()};
    reply->deleteLater();
    return a;
}

// Null when there are no visible alerts or more than one, so a test expecting exactly one alert
// fails on both a missing and an extra alert.
AlertView* onlyAlert()
{
    const QList<AlertView*> alerts = AlertView::visibleAlerts();
    return alerts.size() == 1 ? alerts.first() : nullptr;
}

// Presses the alert's button with that title the way a finger does; "Escape" is the key, sent
// where the keyboard's focus is, which a screen loaded after the alert may have taken.
bool press(AlertView* alert, const QString& title)
{
    // Returns true without checking that the alert reacted; callers check the outcome through
    // visibleAlerts or what was stored.
    if (alert && title == QLatin1String("Escape")) {
        auto* screen = new QLineEdit(alert->widget()->window());
        screen->show();
        screen->setFocus();
        QTest::keyClick(screen, Qt::Key_Escape);
        delete screen;
        return true;
    }
    // Buttons are matched by title in index order and the first match decides; its widget is
    // looked up by the object name AlertButton followed by that index.
    for (int i = 0; alert && i < alert->numberOfButtons(); ++i) {
        if (alert->buttonTitleAtIndex(i) != title)
            continue;
        auto* button = alert->widget()->findChild<QPushButton*>(QStringLiteral("AlertButton%1").arg(i));
        // A matching title without a matching button widget gives false rather than trying later
        // buttons.
        if (!button)
            return false;
        QTest::mouseClick(button, Qt::LeftButton);
        return true;
    }
    // Reached for a null alert or a title that no button carries.
    return false;
}

} // namespace

// initTestCase and cleanupTestCase set up the sandbox server and main window once; init and
// cleanup give each test function, and each data row, a fresh virtual clock, store, reachability
// and URL opener.
class TestOutside : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Embedded server that answers the client's requests and records them; it lives for the whole
    // test case and is reset over HTTP in init.
    std::unique_ptr<SandboxServer> m_sandbox;
    std::unique_ptr<QWidget> m_window;
    // Installed as the shared clock for each test; time moves only through advance.
    std::unique_ptr<VirtualClock> m_clock;
    // A new store file per test keeps persisted state from leaking between tests, while a second
    // object on the same store stands for a restart within one test.
    std::unique_ptr<KeyValueStore> m_store;
    // Starts each test as reachable via Wi-Fi.
    std::unique_ptr<FakeReachability> m_reach;
    // URLs the code under test asked to open externally, filled by the opener set in init.
    QList<QUrl> m_opened;

    // The path is appended as a string, so it may carry a query string without being escaped as
    // part of the path.
    QUrl sandbox(const QString& path) const { return QUrl(m_sandbox->baseUrl().toString() + path); }

    // Requests the sandbox recorded whose path starts with prefix; the prefix is put into the
    // query as it is.
    QJsonArray requests(const QString& prefix) const
    {
        return fetch("GET", sandbox(QStringLiteral("/_sandbox/requests?prefix=") + prefix))
            .json()
            .value(QStringLiteral("requests"))
            .toArray();
    }

    // Sets what the sandbox's survey service answers to the next eligibility requests.
    void setSurvey(const QJsonObject& setting)
    {
        QCOMPARE(fetch("POST", sandbox(QStringLiteral("/_sandbox/survey")), QJsonDocument(setting).toJson())
                     .status,
                 200);
    }

    // Every threshold is zero, so the first appLaunched(true) already makes the prompt due;
    // setTimeBeforeReminding(1) is what the reminder rows check with 23 and 24 hours.
    std::unique_ptr<RatingPrompt> newPrompt(const QString& version)
    {
        auto p = std::make_unique<RatingPrompt>(m_store.get(), m_reach.get());
        p->setApplicationVersion(version);
        p->setAppId(QStringLiteral("583104729"));
        p->setDaysUntilPrompt(0);
        p->setUsesUntilPrompt(0);
        p->setTimeBeforeReminding(1);
        p->setSignificantEventsUntilPrompt(0);
        return p;
    }

    // The same configured customer id that surveyEligibility compares with what the service
    // received.
    std::unique_ptr<SurveyInvitations> newInvitations()
    {
        auto s = std::make_unique<SurveyInvitations>(m_store.get());
        s->initWithCustomerId(Config::shared().value(QStringLiteral("survey.customer_id")));
        return s;
    }

private slots:
    // Config is pointed at the sandbox and the temporary data directory before any client is
    // created, so requests and stored data stay inside the test.
    void initTestCase()
    {
        m_sandbox = std::make_unique<SandboxServer>();
        QVERIFY(m_sandbox->start());
        Config::shared().rebindToSandbox(m_sandbox->baseUrl());
        Config::shared().setDataDir(m_dir.path());
        // Alerts need a main window; waiting until it is exposed keeps simulated key and mouse
        // clicks from arriving before it is shown.
        m_window = std::make_unique<QWidget>();
        m_window->resize(1024, 768);
        setMainWindow(m_window.get());
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }

    void cleanupTestCase()
    {
        // The window is unregistered before it is destroyed, so nothing keeps pointing at a
        // deleted widget.
        setMainWindow(nullptr);
        m_window.reset();
        m_sandbox.reset();
    }

    void init()
    {
        // Resets the sandbox so each test's request counts and survey setting start from its
        // defaults.
        QCOMPARE(fetch("POST", sandbox(QStringLiteral("/_sandbox/reset"))).status, 200);
        m_clock = std::make_unique<VirtualClock>();
        Clock::setShared(m_clock.get());
        // The counter gives each test function and data row its own database file in the shared
        // temporary directory.
        static int n = 0;
        m_store = std::make_unique<KeyValueStore>(m_dir.filePath(QStringLiteral("s%1.sqlite").arg(++n)));
        m_reach = std::make_unique<FakeReachability>(Reachability::ReachableViaWiFi);
        m_opened.clear();
        // What the prompts would have opened, instead of a browser.
        setExternalUrlOpenerForTesting([this](const QUrl& u) {
            // Returning true reports the open as successful to the code under test.
            m_opened << u;
            return true;
        });
    }

    void cleanup()
    {
        // The opener captures this, so it is removed first.
        setExternalUrlOpenerForTesting({});
        // Alerts left by a failed or early-returning test are dismissed with no button (-1) and
        // without animation, so the next test starts with none visible.
        for (AlertView* a : AlertView::visibleAlerts())
            a->dismissWithClickedButtonIndex(-1, false);
        // Tests may switch the features off; they are switched back on here even when a test
        // stopped midway.
        Config::shared().setValue(QStringLiteral("rating.enabled"), QStringLiteral("true"));
        Config::shared().setValue(QStringLiteral("survey.enabled"), QStringLiteral("true"));
        // The shared clock is unset before the virtual clock it points to is destroyed.
        Clock::setShared(nullptr);
        m_clock.reset();
        m_reach.reset();
        m_store.reset();
    }

    // Rating prompt: the first launch (all thresholds 0) shows the prompt and gets `answer`; then
    // the row's thresholds apply, the version may change, time passes, uses and events are
    // counted, and one more return to the foreground decides whether the prompt is due.
    void ratingDueRules_data()
    {
        // days, uses and events are thresholds set after the first answer; hoursLater, moreUses
        // and moreEvents happen before the deciding foreground; due is the expected verdict.
        QTest::addColumn<double>("days");
        QTest::addColumn<int>("uses");
        QTest::addColumn<int>("events");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("newVersion");
        QTest::addColumn<int>("hoursLater");
        QTest::addColumn<int>("moreUses");
        QTest::addColumn<int>("moreEvents");
        QTest::addColumn<bool>("due");

        // An empty answer means the first prompt is dismissed by the code, not answered by the
        // user.
        const QString none, no = "No, Thanks", rate = "Rate ZRP", later = "Remind Me Later";
        QTest::newRow("unanswered, nothing required")
            << 0.0 << 0 << 0 << none << false << 0 << 0 << 0 << true;
        // The days count from the first launch: 71 hours is under 3 days, 72 hours is exactly 3
        // days and due.
        QTest::newRow("3 days: 71 hours") << 3.0 << 0 << 0 << none << false << 71 << 0 << 0 << false;
        QTest::newRow("3 days: 72 hours") << 3.0 << 0 << 0 << none << false << 72 << 0 << 0 << true;
        // The first launch and the deciding return count too: 1 + 2 + 1.
        QTest::newRow("5 uses: 4") << 0.0 << 5 << 0 << none << false << 0 << 2 << 0 << false;
        // moreUses 3 gives 1 + 3 + 1 = 5 uses, meeting the threshold of 5.
        QTest::newRow("5 uses: 5") << 0.0 << 5 << 0 << none << false << 0 << 3 << 0 << true;
        // The deciding foreground counts as a use but not as a significant event, so events need
        // the full count from moreEvents.
        QTest::newRow("2 events: 1") << 0.0 << 0 << 2 << none << false << 0 << 0 << 1 << false;
        QTest::newRow("2 events: 2") << 0.0 << 0 << 2 << none << false << 0 << 0 << 2 << true;
        // Remind Me Later waits out the one-day interval: 23 hours is too early, 24 hours is due.
        QTest::newRow("reminder: 23 hours") << 0.0 << 0 << 0 << later << false << 23 << 0 << 0 << false;
        QTest::newRow("reminder: 24 hours") << 0.0 << 0 << 0 << later << false << 24 << 0 << 0 << true;
        // After Remind Me Later, a new version is due after only one hour, so the reminder
        // interval does not carry over to the new version.
        QTest::newRow("reminder, new version") << 0.0 << 0 << 0 << later << true << 1 << 0 << 0 << true;
        // Declining holds even 500 hours later.
        QTest::newRow("declined") << 0.0 << 0 << 0 << no << false << 500 << 0 << 0 << false;
        // Escape is the cancel button, as on any alert.
        QTest::newRow("declined by Escape")
            << 0.0 << 0 << 0 << QStringLiteral("Escape") << false << 500 << 0 << 0 << false;
        // Declining also holds across a new version.
        QTest::newRow("declined, new version") << 0.0 << 0 << 0 << no << true << 500 << 0 << 0 << false;
        // Rating stops prompting for the same version only; the next row's new version is due at
        // once.
        QTest::newRow("rated this version") << 0.0 << 0 << 0 << rate << false << 500 << 0 << 0 << false;
        QTest::newRow("rated, new version") << 0.0 << 0 << 0 << rate << true << 0 << 0 << 0 << true;
        // The new version's first use is the deciding return, after the 72 hours.
        QTest::newRow("new version restarts the days")
            << 2.0 << 0 << 0 << none << true << 72 << 0 << 0 << false;
        // The 1.0 launch is not carried over: one more use and the deciding return make 2 of the 3
        // uses required.
        QTest::newRow("new version restarts the uses")
            << 0.0 << 3 << 0 << none << true << 0 << 1 << 0 << false;
    }

    void ratingDueRules()
    {
        QFETCH(double, days);
        QFETCH(int, uses);
        QFETCH(int, events);
        QFETCH(QString, answer);
        QFETCH(bool, newVersion);
        QFETCH(int, hoursLater);
        QFETCH(int, moreUses);
        QFETCH(int, moreEvents);
        QFETCH(bool, due);

        std::unique_ptr<RatingPrompt> prompt = newPrompt(QStringLiteral("1.0"));
        // With every threshold at zero the first launch must raise the prompt; QTRY waits because
        // the alert is never shown inside the call.
        prompt->appLaunched(true);
        QTRY_VERIFY(prompt->alert());
        if (answer.isEmpty())
            prompt->alert()->dismissWithClickedButtonIndex(-1, false); // closed by the app, not answered
        else
            QVERIFY(press(prompt->alert(), answer));
        // However the first prompt ended, no alert may remain.
        QVERIFY(AlertView::visibleAlerts().isEmpty());

        // Thresholds are raised only after the first answer, so that answer is recorded under the
        // zero thresholds.
        prompt->setDaysUntilPrompt(days);
        prompt->setUsesUntilPrompt(uses);
        prompt->setSignificantEventsUntilPrompt(events);
        if (newVersion)
            prompt->setApplicationVersion(QStringLiteral("1.1"));
        // advance takes milliseconds, so hours are multiplied by 3600 * 1000.
        m_clock->advance(qint64(hoursLater) * 3600 * 1000);
        for (int i = 0; i < moreUses; ++i)
            prompt->appLaunched(false);
        for (int i = 0; i < moreEvents; ++i)
            prompt->userDidSignificantEvent(false);
        // The deciding return; ratingConditionsHaveBeenMet is read right after it, before any
        // event is processed.
        prompt->appEnteredForeground(true);

        QCOMPARE(prompt->ratingConditionsHaveBeenMet(), due);
        QVERIFY(!prompt->alert()); // never inside the caller's stack
        if (due)
            QTRY_VERIFY(prompt->alert());
        // Runs the queued showing, so a wrongly shown second alert would be counted below.
        QCoreApplication::processEvents();
        QCOMPARE(AlertView::visibleAlerts().size(), due ? 1 : 0);

        // What was decided survives a restart: a new prompt on the same store agrees.
        std::unique_ptr<RatingPrompt> again =
            newPrompt(newVersion ? QStringLiteral("1.1") : QStringLiteral("1.0"));
        // newPrompt sets the thresholds back to zero, so they are set again; the counts, dates and
        // answers this prompt judges by come from the store.
        again->setDaysUntilPrompt(days);
        again->setUsesUntilPrompt(uses);
        again->setSignificantEventsUntilPrompt(events);
        QCOMPARE(again->ratingConditionsHaveBeenMet(), due);
    }

    void ratingPromptShowsOnceOnlineAndOpensTheStore()
    {
        // Turned off: nothing counted, nothing shown.
        Config::shared().setValue(QStringLiteral("rating.enabled"), QStringLiteral("false"));
        std::unique_ptr<RatingPrompt> prompt = newPrompt(QStringLiteral("1.0"));
        prompt->appLaunched(true);
        QCoreApplication::processEvents();
        // While disabled, appLaunched records no use.
        QCOMPARE(prompt->useCount(), 0);
        QVERIFY(AlertView::visibleAlerts().isEmpty());
        Config::shared().setValue(QStringLiteral("rating.enabled"), QStringLiteral("true"));

        // Offline: due, but not shown, since the store could not be reached.
        m_reach->setStatus(Reachability::NotReachable);
        prompt->appLaunched(true);
        QCoreApplication::processEvents();
        // Offline, the conditions are still met; only the showing waits for reachability.
        QVERIFY(prompt->ratingConditionsHaveBeenMet());
        QVERIFY(AlertView::visibleAlerts().isEmpty());

        // Online: one prompt, however many uses are counted while it is pending or on screen.
        m_reach->setStatus(Reachability::ReachableViaWiFi);
        // The disabled launch was not counted, so the offline launch, this launch and this
        // foreground make 3 uses, and the second foreground below makes 4.
        prompt->appLaunched(true);
        prompt->appEnteredForeground(true);
        QTRY_VERIFY(onlyAlert());
        // Counting while the alert is up must neither raise a second alert nor replace
        // prompt->alert().
        prompt->userDidSignificantEvent(true);
        prompt->appEnteredForeground(true);
        QCoreApplication::processEvents();
        QCOMPARE(prompt->useCount(), 4);
        QCOMPARE(prompt->significantEventCount(), 1);
        AlertView* alert = onlyAlert();
        QVERIFY(alert);
        QCOMPARE(alert, prompt->alert());
        QCOMPARE(alert->title(), QStringLiteral("Rate ZRP"));
        QCOMPARE(alert->message(),
                 QStringLiteral("If you enjoy using ZRP, would you mind taking a moment to rate "
                                "it? It won't take more than a minute. Thanks for your support!"));
        // Index 0 declines, index 1 rates, index 2 reminds later.
        QCOMPARE(alert->numberOfButtons(), 3);
        QCOMPARE(alert->buttonTitleAtIndex(0), QStringLiteral("No, Thanks"));
        QCOMPARE(alert->buttonTitleAtIndex(1), QStringLiteral("Rate ZRP"));
        QCOMPARE(alert->buttonTitleAtIndex(2), QStringLiteral("Remind Me Later"));

        // Rating opens the store URL through the test opener, with the app id as the id query
        // item.
        QVERIFY(press(alert, QStringLiteral("Rate ZRP")));
        QCOMPARE(m_opened.size(), 1);
        const QUrl store = Config::shared().url(QStringLiteral("store.app_url"));
        // Without its query, the opened URL must equal the configured store URL.
        QCOMPARE(m_opened[0].adjusted(QUrl::RemoveQuery), store);
        QCOMPARE(QUrlQuery(m_opened[0]).queryItemValue(QStringLiteral("id")), QStringLiteral("583104729"));
        QVERIFY(prompt->hasRatedCurrentVersion());
        // After rating, a further launch of the same version shows nothing.
        prompt->appLaunched(true);
        QCoreApplication::processEvents();
        QVERIFY(AlertView::visibleAlerts().isEmpty());
    }

    // Survey: a launch count of 2 asks the service from the second check on; the answer decides.
    void surveyEligibility_data()
    {
        // An empty title means no invitation is expected.
        QTest::addColumn<QJsonObject>("setting");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("message");

        QTest::newRow("not eligible") << QJsonObject{{"eligible", false}} << QString() << QString();
        // When the service sends no texts, the fallback title and message are shown.
        QTest::newRow("eligible, no texts")
            << QJsonObject{{"eligible", true}} << SurveyInvitations::fallbackTitle()
            << SurveyInvitations::fallbackMessage();
        QTest::newRow("eligible, own texts")
            << QJsonObject{{"eligible", true},
                           {"title", "Two minutes?"},
                           {"message", "Tell us what to improve."}}
            << QStringLiteral("Two minutes?") << QStringLiteral("Tell us what to improve.");
    }

    void surveyEligibility()
    {
        QFETCH(QJsonObject, setting);
        QFETCH(QString, title);
        QFETCH(QString, message);
        setSurvey(setting);

        std::unique_ptr<SurveyInvitations> survey = newInvitations();
        // With a launch count of 2, the first check only counts the launch.
        survey->addMeasure(QStringLiteral("ipad_app"), 2);
        survey->checkEligibility();
        // One launch is counted and no request is sent, so nothing is in flight right after the
        // call.
        QCOMPARE(survey->launches(QStringLiteral("ipad_app")), 1);
        QCOMPARE(survey->requestsInFlight(), 0);

        // The second check reaches 2 launches and asks the service; QTRY waits until the reply has
        // been handled.
        survey->checkEligibility();
        QTRY_COMPARE(survey->requestsInFlight(), 0);
        const QJsonArray asked = requests(QStringLiteral("/survey/"));
        // Two checks, exactly one request, and the sandbox answered it with 200.
        QCOMPARE(asked.size(), 1);
        QCOMPARE(asked[0].toObject().value(QStringLiteral("status")).toInt(), 200);
        // The recorded query string is parsed again to compare what the service actually received.
        const QUrlQuery q(asked[0].toObject().value(QStringLiteral("query")).toString());
        // The customer id holds "+" and "/": they must arrive as sent.
        QCOMPARE(q.queryItemValue(QStringLiteral("customer"), QUrl::FullyDecoded),
                 Config::shared().value(QStringLiteral("survey.customer_id")));
        QCOMPARE(q.queryItemValue(QStringLiteral("survey")), QStringLiteral("ipad_app"));
        // The request carries the launch count at the time it was sent.
        QCOMPARE(q.queryItemValue(QStringLiteral("launches")), QStringLiteral("2"));
        QCOMPARE(q.queryItemValue(QStringLiteral("device")), Device::uniqueDeviceIdentifier());

        // Any invitation appears only after events are processed.
        QCoreApplication::processEvents();
        if (title.isEmpty()) {
            QVERIFY(AlertView::visibleAlerts().isEmpty());
            return;
        }
        AlertView* alert = onlyAlert();
        QVERIFY(alert);
        QCOMPARE(alert->title(), title);
        QCOMPARE(alert->message(), message);
        // Button 0 declines, button 1 opens the survey.
        QCOMPARE(alert->buttonTitleAtIndex(0), QStringLiteral("No, Thanks"));
        QCOMPARE(alert->buttonTitleAtIndex(1), QStringLiteral("Take Survey"));
    }

    // Eligible: one invitation; the answer is kept, so after a restart nobody asks again.
    void surveyAnswerIsKept_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("opens");
        QTest::newRow("Take Survey") << QStringLiteral("Take Survey") << true;
        QTest::newRow("No, Thanks") << QStringLiteral("No, Thanks") << false;
        QTest::newRow("Escape") << QStringLiteral("Escape") << false;
    }

    void surveyAnswerIsKept()
    {
        QFETCH(QString, button);
        QFETCH(bool, opens);
        setSurvey(QJsonObject{{"eligible", true}});

        std::unique_ptr<SurveyInvitations> survey = newInvitations();
        // With a launch count of 0 the very first check asks the service.
        survey->addMeasure(QStringLiteral("ipad_app"), 0);
        survey->checkEligibility();
        QTRY_VERIFY(survey->alert());
        survey->checkEligibility(); // a second eligible answer while one invitation is up
        QTRY_COMPARE(survey->requestsInFlight(), 0);
        QCoreApplication::processEvents();
        // Still one invitation on screen after the second eligible answer.
        QCOMPARE(AlertView::visibleAlerts().size(), 1);

        // Each way of answering closes the invitation.
        QVERIFY(press(survey->alert(), button));
        QVERIFY(AlertView::visibleAlerts().isEmpty());
        if (opens) {
            QCOMPARE(m_opened.size(), 1);
            // Taking the survey opens the sandbox's page for the measure, which the sandbox serves
            // as HTML.
            QCOMPARE(m_opened[0], sandbox(QStringLiteral("/survey/take/ipad_app")));
            const Answer page = fetch("GET", m_opened[0]);
            QCOMPARE(page.status, 200);
            QVERIFY(page.body.contains("<html>"));
        } else {
            QVERIFY(m_opened.isEmpty());
        }

        // Survey requests so far; the restarted instance must not add to this count.
        const int asked = requests(QStringLiteral("/survey/")).size();
        survey.reset();
        // A new instance on the same store stands for a restart.
        std::unique_ptr<SurveyInvitations> restarted = newInvitations();
        restarted->addMeasure(QStringLiteral("ipad_app"), 0);
        restarted->checkEligibility();
        // Launches persist: the two checks before plus this one make 3.
        QCOMPARE(restarted->launches(QStringLiteral("ipad_app")), 3);
        // With an answer kept, this check sends no request at all.
        QCOMPARE(restarted->requestsInFlight(), 0);
        QCoreApplication::processEvents();
        QCOMPARE(requests(QStringLiteral("/survey/")).size(), asked);
        QVERIFY(AlertView::visibleAlerts().isEmpty());
    }

    // A failing service shows nothing and keeps nothing: the next launch asks again. (Qt sends a
    // request again by itself when a kept-alive connection drops, hence more than one fault.)
    void surveySilentOnFailure_data()
    {
        QTest::addColumn<QString>("fault");
        // Each fault applies to the first three requests whose path starts with /survey/.
        QTest::newRow("HTTP 503") << QStringLiteral("prefix=/survey/,count=3,status=503");
        QTest::newRow("dropped connection") << QStringLiteral("prefix=/survey/,count=3,drop=true");
        QTest::newRow("corrupted body") << QStringLiteral("prefix=/survey/,count=3,corrupt=true");
    }

    void surveySilentOnFailure()
    {
        QFETCH(QString, fault);
        setSurvey(QJsonObject{{"eligible", true}});
        QString error;
        // addFault reports why a fault string was refused through error, printed if it fails.
        QVERIFY2(m_sandbox->addFault(fault, &error), qPrintable(error));

        std::unique_ptr<SurveyInvitations> survey = newInvitations();
        survey->addMeasure(QStringLiteral("ipad_app"), 0);
        survey->checkEligibility();
        QTRY_COMPARE(survey->requestsInFlight(), 0);
        QCoreApplication::processEvents();
        QVERIFY(AlertView::visibleAlerts().isEmpty());
        // After a failure no answer is recorded.
        QCOMPARE(survey->answer(QStringLiteral("ipad_app")), SurveyInvitations::Answer::None);

        // Once the faults are removed, the same instance's next check must ask again and invite,
        // since the failure kept nothing.
        QCOMPARE(fetch("DELETE", sandbox(QStringLiteral("/_sandbox/faults"))).status, 200);
        survey->checkEligibility();
        QTRY_VERIFY(survey->alert());
    }

    void audienceBeaconCarriesTheCustomerIdButNotTheSecret()
    {
        // Both ids come from the configuration, so the checks below follow whatever values are set
        // there.
        const QString customer = Config::shared().value(QStringLiteral("audience.customer_id"));
        const QString secret = Config::shared().value(QStringLiteral("audience.secret"));
        AudienceMeter meter;
        // notifyStart returns true for well-formed ids and sends the start beacon;
        // notifyForeground sends the second one.
        QVERIFY(meter.notifyStart(customer, secret));
        meter.notifyForeground();
        QUrl beaconsURL = sandbox(QStringLiteral("/_sandbox/audience"));
        // Polls the sandbox until both beacons are recorded.
        QTRY_COMPARE(fetch("GET", beaconsURL).json().value(QStringLiteral("beacons")).toArray().size(), 2);

        const QJsonArray beacons = fetch("GET", beaconsURL).json().value(QStringLiteral("beacons")).toArray();
        // The expected visitor id is the hex MD5 of the device identifier with the secret
        // appended, so the secret shapes vid without appearing in it.
        const QByteArray visitor =
            QCryptographicHash::hash((Device::uniqueDeviceIdentifier() + secret).toUtf8(),
                                     QCryptographicHash::Md5)
                .toHex();
        QStringList events; // the two beacons travel side by side: either may arrive first
        for (const QJsonValue& v : beacons) {
            const QJsonObject b = v.toObject();
            const QJsonObject p = b.value(QStringLiteral("params")).toObject();
            events << p.value(QStringLiteral("ev")).toString();
            QCOMPARE(p.value(QStringLiteral("c2")).toString(), customer);
            QCOMPARE(p.value(QStringLiteral("vid")).toString().toLatin1(), visitor);
            QCOMPARE(p.value(QStringLiteral("app")).toString(), Bundle::name());
            QCOMPARE(p.value(QStringLiteral("ver")).toString(), Bundle::version());
            // The timestamp must be the virtual clock's seconds since 1970, so beacons take their
            // time from the shared clock.
            QCOMPARE(p.value(QStringLiteral("ts")).toString().toLongLong(), m_clock->secondsSince1970());
            // Neither a beacon's query nor any recorded audience request may contain the secret.
            QVERIFY(!b.value(QStringLiteral("query")).toString().contains(secret));
        }
        events.sort();
        QCOMPARE(events, (QStringList{"foreground", "start"}));
        for (const QJsonValue& r : requests(QStringLiteral("/audience/")))
            QVERIFY(!QJsonDocument(r.toObject()).toJson().contains(secret.toUtf8()));

        // Malformed ids send nothing; a refused beacon is logged and dropped, never retried.
        AudienceMeter bad;
        // Both malformed calls return false and nothing is left in flight.
        QVERIFY(!bad.notifyStart(QStringLiteral("12345"), secret));
        QVERIFY(!bad.notifyStart(customer, QStringLiteral("too-short")));
        QCOMPARE(bad.beaconsInFlight(), 0);
        // Only the next audience request is refused with 503.
        QVERIFY(m_sandbox->addFault(QStringLiteral("prefix=/audience/,count=1,status=503")));
        // The refusal must log a warning matching this pattern; QTest fails the test if the
        // expected message is not logged.
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("beacon was refused with HTTP 503")));
        meter.notifyBackground();
        QTRY_COMPARE(meter.beaconsInFlight(), 0);
        // Three audience requests in all: the start and foreground beacons and the refused
        // background one, which is not sent again.
        QCOMPARE(requests(QStringLiteral("/audience/")).size(), 3);
    }

    // The sandbox's own reading of a beacon: it refuses what the measurement side would discard.
    void sandboxRefusesMalformedBeacons_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("status");
        // Thirty-two lowercase hex digits, the shape of the hex MD5 the meter sends as vid.
        const QString vid = QStringLiteral("0123456789abcdef0123456789abcdef");
        const QString rest = QStringLiteral("&vid=%1&app=ZRP&ver=2.4&ts=1767614400").arg(vid);
        // 204 means accepted and recorded, 400 refused; a 7-digit c2 is accepted and a 6-digit one
        // refused.
        QTest::newRow("good") << QStringLiteral("c2=6042817&ev=start") + rest << 204;
        QTest::newRow("6-digit customer") << QStringLiteral("c2=604281&ev=start") + rest << 400;
        QTest::newRow("unknown event") << QStringLiteral("c2=6042817&ev=resume") + rest << 400;
        QTest::newRow("secret in clear")
            << QStringLiteral("c2=6042817&ev=start&vid=b7Qx2Lm9Rt4Vz8Kp1&app=ZRP&ver=2.4&ts=1") << 400;
    }

    void sandboxRefusesMalformedBeacons()
    {
        QFETCH(QString, query);
        QFETCH(int, status);
        // The beacon is sent straight to the sandbox, without AudienceMeter.
        QCOMPARE(fetch("GET", sandbox(QStringLiteral("/audience/beacon?") + query)).status, status);
        // Only an accepted beacon is recorded; init reset the sandbox, so the list holds one
        // beacon or none.
        QCOMPARE(fetch("GET", sandbox(QStringLiteral("/_sandbox/audience")))
                     .json()
                     .value(QStringLiteral("beacons"))
                     .toArray()
                     .size(),
                 status == 204 ? 1 : 0);
    }
};

// QTEST_MAIN gives the test a full application object, which the alerts and widgets need.
QTEST_MAIN(TestOutside)
#include "test_outside.moc"
