// The share texts of programs, videos and airdates, and a share through the hub's sheet.
#include "analytics/AnalyticsTracker.h"
#include "app/ContainerViewController.h"
#include "browse/ZRPShareableItem.h"
#include "catalog/VEXOEpisode.h"
#include "catalog/VEXOProgram.h"
#include "core/Config.h"
#include "net/Reachability.h"
#include "schedule/CachedData.h"
#include "schedule/DTVFeed.h"
#include "schedule/TimeUtil.h"
#include "social/ShareKit.h"
#include "store/KeyValueStore.h"
#include "ui/ActionSheet.h"
#include "ui/Kit.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

using namespace zrp;

namespace {

// Closing paragraph that every expected body in this file ends with, placed after the item's own
// title, description, link or schedule part.
const QString kTail = QStringLiteral(
    "Now you can watch ZRP programs online! Hundreds of hours of award-winning feature films, documentaries, "
    "and television shows are available at https://video.zrp.example/.<BR><BR>You can find the ZRP iPad app "
    "in "
    "the iTunes App Store.");

// Builds the program record that both the program tests and the episodes' embedded "program" use.
// An undefined website leaves the key out, while a JSON null or an empty string is stored as
// given, so the rows can tell a missing site from an empty one.
QJsonObject programJson(const QString& title, const QString& description, const QJsonValue& website)
{
    QJsonObject p{
        {"resource_uri", "/vexo/v1/programs/5/"}, {"title", title}, {"short_description", description}};
    if (!website.isUndefined())
        p.insert("website", website);
    return p;
}

// Builds an available Episode video with one HLS media file and parses it with
// VEXOEpisode::episodeWithDictionary. The Q_ASSERT only guards debug builds, and the result is
// returned by value.
VEXOEpisode episode(const QString& title, const QString& description, const QJsonValue& mediaId,
                    const QJsonObject& program)
{
    QJsonObject v{
        {"resource_uri", "/vexo/v1/videos/77/"},
        {"title", title},
        {"short_description", description},
        {"type", "Episode"},
        {"availability", "Available"},
        {"program", program},
        {"is_segment", false},
        {"mediafiles",
         QJsonArray{QJsonObject{
             {"video_encoding", QJsonObject{{"mime_type", "application/x-mpegURL"}, {"name", "iPad-16x9"}}},
             {"video_data_url", "https://media.example/77.m3u8"},
             {"length_mseconds", 1500000}}}},
    };
    // Only an undefined id is skipped. QJsonValue() is a null, so the "without a media id" row and
    // the bare episode store a JSON null under tp_media_object_id, and the expected texts show
    // that this yields no share URL.
    if (!mediaId.isUndefined())
        v.insert("tp_media_object_id", mediaId);
    auto e = VEXOEpisode::episodeWithDictionary(v);
    Q_ASSERT(e);
    return *e;
}

} // namespace

// Checks the share texts built for programs, episodes and airdates, and one full share by e-mail
// through the hub's action sheet, whose recorded hit is read from the analytics queue.
class TestShareableItem : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // A per-test store handed to the analytics tracker as a raw pointer, so it must outlive the
    // tracker until cleanup resets both.
    std::unique_ptr<KeyValueStore> m_store;
    // Only shareThroughTheHub creates this. The hub keeps the raw pointer, so it is released only
    // after the hub is reset.
    std::unique_ptr<FakeReachability> m_reach;
    // URLs the UI asked to open externally, collected by the opener installed in init.
    QList<QUrl> m_opened;

private slots:
    // Gives each test a fresh tracker on a fresh store, so share hits queued by one test never
    // show up in another's queuedHits().
    void init()
    {
        Config::shared().resetToDefaults();
        static int n = 0;
        // The static counter gives each test its own file, for example s1.sqlite and then
        // s2.sqlite, instead of reopening the previous store.
        m_store = std::make_unique<KeyValueStore>(m_dir.filePath(QStringLiteral("s%1.sqlite").arg(++n)));
        AnalyticsTracker::resetSharedInstance();
        AnalyticsTracker::sharedInstance()->setStore(m_store.get());
        AnalyticsTracker::sharedInstance()->setCollectorURL(
            QUrl(QStringLiteral("http://127.0.0.1:9/collect")));
        AnalyticsTracker::sharedInstance()->startTrackerWithAccountID(QStringLiteral("ZA-1"), 3600);
        m_opened.clear();
        // Records the URL instead of launching anything and reports success, so the e-mail share
        // can be checked from its URL alone.
        ui::setExternalUrlOpenerForTesting([this](const QUrl& u) {
            m_opened << u;
            return true;
        });
    }

    // Resets the hub and the tracker before freeing the reachability and the store, because both
    // were handed raw pointers to them.
    void cleanup()
    {
        ContainerViewController::resetSharedInstance();
        AnalyticsTracker::resetSharedInstance();
        ui::setExternalUrlOpenerForTesting({});
        m_reach.reset();
        m_store.reset();
    }

    // Episode rows differ only in the media id and the program description. Without a media id the
    // share title keeps its double quotes, and the body links the bare video path with no id; with
    // one, the share title turns double quotes into single ones.
    void episodeTexts_data()
    {
        QTest::addColumn<QJsonValue>("mediaId");
        QTest::addColumn<QString>("programDescription");
        QTest::addColumn<bool>("link");
        QTest::addColumn<QString>("shareTitle");
        QTest::addColumn<QString>("body");
        const QString link = "<a href=\"https://video.zrp.example/video/2365000077\">"
                             "https://video.zrp.example/video/2365000077</a><BR><BR>";
        // The id 2365000077 is above the 32-bit signed range, so it is passed as a 64-bit value
        // and must come out whole in /video/2365000077.
        QTest::newRow("with a media id: a link")
            << QJsonValue(2365000077LL) << "Salt and sea." << true
            << "Enjoying Tides 'n' Time - The 'Low' Water from @ZRPVideo"
            << "I found this video I'd like to share with you while using my ZRP iPad app.<BR><BR>"
               "Tides \"n\" Time : Salt and sea.<BR><BR>" +
                   link + kTail;
        QTest::newRow("without a media id: a text, titles as they are")
            << QJsonValue() << "" << false << "Enjoying Tides \"n\" Time - The \"Low\" Water from @ZRPVideo"
            << "I found this video I'd like to share with you while using my ZRP iPad app.<BR><BR>"
               "Tides \"n\" Time<BR><BR><a href=\"https://video.zrp.example/video/\">"
               "https://video.zrp.example/video/</a><BR><BR>" +
                   kTail;
    }

    void episodeTexts()
    {
        QFETCH(QJsonValue, mediaId);
        QFETCH(QString, programDescription);
        QFETCH(bool, link);
        QFETCH(QString, shareTitle);
        QFETCH(QString, body);
        ZRPShareableItem item = ZRPShareableItem::initWithEpisode(
            episode("The \"Low\" Water", "Where the \"tide\" goes.", mediaId,
                    programJson("Tides \"n\" Time", programDescription, "https://www.zrp.example/tides/")));
        // Shares as a link, carrying its URL and the share title, when shareURL() has a value;
        // otherwise it shares as plain text holding the share title.
        const ShareItem shared = item.createSharingItem();
        QCOMPARE(item.shareTitle(), shareTitle);
        QCOMPARE(item.shareURL().has_value(), link);
        QCOMPARE(shared.kind, link ? ShareItem::Kind::Link : ShareItem::Kind::Text);
        if (link) {
            QCOMPARE(shared.url, QUrl("https://video.zrp.example/video/2365000077"));
            QCOMPARE(shared.title, shareTitle);
        } else {
            QCOMPARE(shared.text, shareTitle);
        }
        const QMap<QString, QString> d = item.shareDictionary();
        QCOMPARE(d.value("body"), body);
        QCOMPARE(d.value("emailTitle"), QStringLiteral("A recommendation for Tides \"n\" Time"));
        // Facebook title and description swap double quotes for single ones. The e-mail title and
        // the detail event keep them, and the detail joins the program and episode titles with
        // "|".
        QCOMPARE(d.value("facebookTitle"), QStringLiteral("The 'Low' Water, Tides 'n' Time, ZRP Video"));
        QCOMPARE(d.value("description"), QStringLiteral("Where the 'tide' goes."));
        QCOMPARE(d.value("shareTypeEvent"), QStringLiteral("episode"));
        QCOMPARE(d.value("shareDetailEvent"), QStringLiteral("Tides \"n\" Time|The \"Low\" Water"));
        // The sharing item carries the whole dictionary as its custom values, so services see the
        // same texts.
        QCOMPARE(shared.customValues, d);
    }

    // A website becomes both the body's link and the share URL only when it is non-empty. An empty
    // string and a null both give a text share with no link paragraph.
    void programTexts_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QJsonValue>("website");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("url");
        const QString opening =
            "I found this program I'd like to share with you while using my ZRP iPad app.<BR><BR>";
        QTest::newRow("with a web site")
            << "Harbor Lights" << QJsonValue("https://www.zrp.example/harbor/")
            << opening +
                   "Harbor Lights : Boats at night.<BR><BR><a href=\"https://www.zrp.example/harbor/\">"
                   "https://www.zrp.example/harbor/</a><BR><BR>" +
                   kTail
            << "https://www.zrp.example/harbor/";
        QTest::newRow("empty web site: no link")
            << "Harbor Lights" << QJsonValue("")
            << opening + "Harbor Lights : Boats at night.<BR><BR>" + kTail << "";
        QTest::newRow("no web site") << "Harbor Lights" << QJsonValue(QJsonValue::Null)
                                     << opening + "Harbor Lights : Boats at night.<BR><BR>" + kTail << "";
        // Markup in a title is shown in the mail, not obeyed; a "%1" stays itself.
        QTest::newRow("markup and placeholders in the title")
            << "<b>Bold</b> & %1" << QJsonValue("")
            << opening + "&lt;b&gt;Bold&lt;/b&gt; &amp; %1 : Boats at night.<BR><BR>" + kTail << "";
    }

    void programTexts()
    {
        QFETCH(QString, title);
        QFETCH(QJsonValue, website);
        QFETCH(QString, body);
        QFETCH(QString, url);
        ZRPShareableItem item = ZRPShareableItem::initWithProgram(
            VEXOProgram::programWithDictionary(programJson(title, "Boats at night.", website)));
        const ShareItem shared = item.createSharingItem();
        const QMap<QString, QString> d = item.shareDictionary();
        QCOMPARE(d.value("body"), body);
        QCOMPARE(d.value("emailTitle"), "A recommendation for " + title);
        QCOMPARE(d.value("facebookTitle"), title + ", ZRP Video");
        QCOMPARE(d.value("description"), QStringLiteral("Boats at night."));
        QCOMPARE(d.value("shareTypeEvent"), QStringLiteral("program"));
        QCOMPARE(d.value("shareDetailEvent"), title);
        QCOMPARE(item.shareTitle(), "Enjoying " + title + " from @ZRPVideo");
        // value_or turns a missing URL into an empty one, whose empty string matches the rows that
        // expect no link.
        QCOMPARE(item.shareURL().value_or(QUrl()).toString(), url);
        // The kind follows the URL: Link only when a URL is expected, Text otherwise.
        QCOMPARE(shared.kind, url.isEmpty() ? ShareItem::Kind::Text : ShareItem::Kind::Link);
    }

    // The episode wins over its program, and the program's texts need none of the episode's.
    void episodeWinsAndNothingMissingFails()
    {
        // An episode with empty titles, a null media id and an empty program object still builds
        // every text. Absent parts become empty strings rather than failures.
        ZRPShareableItem bare =
            ZRPShareableItem::initWithEpisode(episode("", "", QJsonValue(), QJsonObject()));
        bare.createShareData();
        // The three Facebook parts (episode, program, suffix) are joined by ", " even when empty,
        // which gives ", , ZRP Video".
        QCOMPARE(bare.shareDictionary().value("facebookTitle"), QStringLiteral(", , ZRP Video"));
        QCOMPARE(bare.shareDictionary().value("emailTitle"), QStringLiteral("A recommendation for "));
        // Empty program and episode titles leave the " - " separator between the spaces: "Enjoying
        // -  from @ZRPVideo".
        QCOMPARE(bare.shareTitle(), QStringLiteral("Enjoying  -  from @ZRPVideo"));
        // A null media id gives no share URL.
        QVERIFY(!bare.shareURL());
        // Built twice, the texts are the same (nothing is appended twice).
        const auto first = bare.shareDictionary();
        bare.createShareData();
        QCOMPARE(bare.shareDictionary(), first);
    }

    // An airdate names its day, its time with the zone, and the selected feed with its channel
    // stripped of leading zeros.
    void airdateTexts_data()
    {
        // Rows set the airdate's titles and description and the selected feed's channel, and give
        // the expected show name and feed line.
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("episodeTitle");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QJsonValue>("channel"); // of the selected feed; undefined: no feed selected
        QTest::addColumn<QString>("show");
        QTest::addColumn<QString>("feedPart");
        // "009" loses its leading zeros to give "9". "000" loses all of them, leaving "KAAA-" with
        // an empty channel. A numeric 12 is printed as "12".
        QTest::newRow("episode title, channel 009")
            << "Tide \"Pools\"" << "Low Water" << "Where the \"sea\" was." << QJsonValue("009")
            << "Tide \"Pools\" - Low Water" << "KAAA-9";
        QTest::newRow("no episode title, channel 000") << "Tide Pools" << "" << "" << QJsonValue("000")
                                                       << "Tide Pools" << "KAAA-";
        QTest::newRow("numeric channel") << "Tide Pools" << "" << "Salt." << QJsonValue(12) << "Tide Pools"
                                         << "KAAA-12";
        QTest::newRow("no feed selected") << "Tide Pools" << "Low Water" << "Salt." << QJsonValue(QJsonValue::Undefined)
                                          << "Tide Pools - Low Water" << "";
        // The show name stays raw in the titles; the test escapes it itself only where it builds
        // the expected body.
        QTest::newRow("markup in the title") << "<i>Tide</i> & Co" << "" << "" << QJsonValue("7")
                                             << "<i>Tide</i> & Co" << "KAAA-7";
    }

    void airdateTexts()
    {
        QFETCH(QString, title);
        QFETCH(QString, episodeTitle);
        QFETCH(QString, description);
        QFETCH(QJsonValue, channel);
        QFETCH(QString, show);
        QFETCH(QString, feedPart);
        // Clears any feed selected by the previous row, so the "no feed selected" row really has
        // none.
        CachedData::resetSharedInstance();
        if (!channel.isUndefined()) {
            DTVFeed feed;
            feed.feedCommonName = QStringLiteral("KAAA");
            feed.cableChannel = channel;
            CachedData::sharedInstance()->setSelectedFeed(feed);
        }
        DTVAirdate airdate;
        airdate.title = title;
        airdate.episodeTitle = episodeTitle;
        airdate.short_description = description;
        // Start and end are local times half an hour apart. The body checks the start formatted as
        // weekday, month name, two-digit day and year, then 12-hour time with AM/PM and the
        // generic zone name.
        airdate.startTime = QDateTime(QDate(2026, 3, 5), QTime(19, 30));
        airdate.endTime = airdate.startTime.addSecs(1800);
        ZRPShareableItem item = ZRPShareableItem::initWithAirdate(airdate);
        const ShareItem shared = item.createSharingItem();
        // The selected feed is dropped after createSharingItem but before shareDictionary, so the
        // feed line must already have been built when the sharing item was created.
        CachedData::resetSharedInstance();
        const QMap<QString, QString> d = item.shareDictionary();
        // "&" is escaped first; escaping it after "<" and ">" would turn "&lt;" into "&amp;lt;".
        const QString html = QString(show).replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;");
        // The " : description" part appears only when the description is non-empty. The schedule
        // lines are separated by "<br/>" and end with a blank line before the tail.
        QCOMPARE(d.value("body"),
                 "I found this program I'd like to share with you while using my ZRP iPad app.<BR><BR>" + html +
                     (description.isEmpty() ? QString() : " : " + description) +
                     "<BR><BR>Thursday, March 05, 2026<br/>7:30 PM " +
                     TimeUtil::genericTimeZoneName(airdate.startTime) + "<br/>" + feedPart + "<br/><br/>" + kTail);
        QCOMPARE(d.value("emailTitle"), "A recommendation for " + show);
        QCOMPARE(d.value("facebookTitle"), ZRPShareableItem::shortText(show) + ", ZRP Video");
        QCOMPARE(d.value("description"), ZRPShareableItem::shortText(description));
        QCOMPARE(d.value("shareTypeEvent"), QStringLiteral("airdate"));
        // The detail event joins the raw title and episode title even when the latter is empty,
        // for example "Tide Pools|".
        QCOMPARE(d.value("shareDetailEvent"), title + "|" + episodeTitle);
        // Airdates never carry a share URL, so they are always shared as text.
        QVERIFY(!item.shareURL());
        QCOMPARE(shared.kind, ShareItem::Kind::Text);
        QCOMPARE(shared.text, "Enjoying " + show + " from @ZRPVideo");
        QCOMPARE(shared.customValues, d);
    }

    // Shared through the hub's sheet by e-mail: the mail carries the texts and the share is
    // recorded by the item's kind and the service.
    void shareThroughTheHub()
    {
        // The hub sees no network, yet the e-mail share below still goes through and opens exactly
        // one URL.
        m_reach = std::make_unique<FakeReachability>(Reachability::NotReachable);
        ContainerViewController* hub = ContainerViewController::sharedInstance();
        hub->setReachability(m_reach.get());
        QWidget* window = hub->view();
        ui::setMainWindow(window);
        window->resize(1024, 768);
        window->show();
        ZRPShareableItem item = ZRPShareableItem::initWithProgram(VEXOProgram::programWithDictionary(
            programJson("Harbor Lights", "Boats at night.", "https://www.zrp.example/harbor/")));
        // The rectangle is the anchor the sheet is shown from; the sheet is then read back from
        // the hub.
        hub->shareItem(item.createSharingItem(), QRect(10, 10, 40, 40));
        ui::ActionSheet* sheet = hub->shareActionSheet();
        QVERIFY(sheet && sheet->isVisible());
        // The e-mail button is found by its title rather than by a fixed position among the
        // sheet's buttons.
        int email = -1;
        for (int i = 0; i < sheet->numberOfButtons(); ++i)
            if (sheet->buttonTitleAtIndex(i) == ShareKit::kEmail)
                email = i;
        QVERIFY(email >= 0);
        sheet->clickButtonAtIndex(email);
        QCOMPARE(m_opened.size(), 1);
        const QUrlQuery q(m_opened.first());
        // FullyDecoded undoes the percent-encoding, so the subject and body compare as plain text.
        QCOMPARE(q.queryItemValue("subject", QUrl::FullyDecoded),
                 QStringLiteral("A recommendation for Harbor Lights"));
        QVERIFY(q.queryItemValue("body", QUrl::FullyDecoded).startsWith("I found this program"));
        // Only event hits in the "share" category are counted, so screen or other hits queued by
        // the hub are ignored.
        QList<AnalyticsHit> shares;
        for (const AnalyticsHit& h : AnalyticsTracker::sharedInstance()->queuedHits())
            if (h.type == QLatin1String("event") && h.category == QLatin1String("share"))
                shares << h;
        QCOMPARE(shares.size(), 1);
        // The action joins the item's shareTypeEvent and the service ("program" + "_email"). The
        // label is the shareDetailEvent, and the value is -1.
        QCOMPARE(shares.first().action, QStringLiteral("program_email"));
        QCOMPARE(shares.first().label, QStringLiteral("Harbor Lights"));
        QCOMPARE(shares.first().value, -1);
    }
};

// Creates the application that the widgets need and runs every private slot as a test.
QTEST_MAIN(TestShareableItem)
#include "test_shareable_item.moc"
