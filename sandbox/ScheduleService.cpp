/*
 * Generates the station and schedule service's answers from a seed and the current day, so the
 * same seed and day always give the same stations, feeds and listings. route filters by path and
 * method, matches the zip or day address, and hands off to itemsForZip or dayReply. dayReply
 * checks the token and the date, sends WZRB's old address on with a 302, and builds the body from
 * feedsFor. Every random choice comes from a Draw seeded with m_seed mixed with a hash of a
 * request-specific string, and the draws are used in a fixed order. The organisation list is built
 * once in the constructor and only read afterwards.
 */
#include "ScheduleService.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QRegularExpression>

namespace zrp::sandbox {

namespace {

// Scrambles a 64-bit value by adding a constant, then twice xor-shifting and multiplying, so
// consecutive inputs give unrelated outputs; Draw feeds each output back in as its next state.
quint64 mix(quint64 x)
{
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

// Folds each UTF-16 unit of the string into a 64-bit value by xor then multiply, so the result
// depends on every character and its position; it turns zips, callsigns and feed-day keys into
// seed offsets.
quint64 hashText(const QString& s)
{
    quint64 h = 1469598103934665603ULL;
    for (QChar c : s)
        h = (h ^ c.unicode()) * 1099511628211ULL;
    return h;
}

// A small deterministic sequence for one (seed, key).
struct Draw
{
    quint64 state;
    // Advances the state and returns a value in [0, n); n must be positive, since n of zero would
    // divide by zero. Example: n of 3 gives 0, 1 or 2.
    int below(int n)
    {
        state = mix(state);
        return int(state % quint64(n));
    }
};

// Builds one station link object; links nest through the $links array, which itemFor uses to chain
// the related, parent and flagship entries.
QJsonObject link(const QString& relationship, const QString& callsign, const QString& name,
                 const QString& city, const QString& state, const QJsonArray& links = {})
{
    return QJsonObject{
        {QStringLiteral("$relationship"), relationship}, {QStringLiteral("callsign"), callsign},
        {QStringLiteral("common_name"), name},           {QStringLiteral("mailing_city"), city},
        {QStringLiteral("mailing_state"), state},        {QStringLiteral("$links"), links}};
}

const char* const kRatings[] = {"TV-G", "TV-PG", "TV-Y", "TV-14", ""};
const char* const kEpisodeWords[] = {"Low Water",   "The Long Ridge", "First Frost", "Harbor Watch",
                                     "Night Shift", "Old Roads",      "Salt Marsh",  "The Quiet Mill"};

} // namespace

ScheduleService::ScheduleService(quint64 seed, qint64 nowSeconds, QStringList programTitles)
    : m_seed(seed), m_today(QDateTime::fromSecsSinceEpoch(nowSeconds).date()),
      m_titles(std::move(programTitles))
{
    // Falls back to two titles so the listings' draw.below(m_titles.size()) never receives zero.
    if (m_titles.isEmpty())
        m_titles << QStringLiteral("Tide Pools") << QStringLiteral("Garden Hours");
    // The order matters: itemsForZip takes the first three organisations as a, b and c for its
    // fixed zips, and each stations list starts with the flagship.
    m_orgs = {
        {QStringLiteral("APTV"),
         QStringLiteral("Ashcombe Public Television"),
         QStringLiteral("Ashcombe"),
         QStringLiteral("OR"),
         QStringLiteral("KZRA"),
         {QStringLiteral("KZRA"), QStringLiteral("K21ZR")}},
        {QStringLiteral("BVPM"),
         QStringLiteral("Brennan Valley Public Media"),
         QStringLiteral("Brennan"),
         QStringLiteral("WA"),
         QStringLiteral("WZRB"),
         {QStringLiteral("WZRB"), QStringLiteral("WZRN")}},
        {QStringLiteral("CSTV"),
         QStringLiteral("Carrow Sound Television"),
         QStringLiteral("Carrow"),
         QStringLiteral("ME"),
         QStringLiteral("KZRC"),
         {QStringLiteral("KZRC")}},
        {QStringLiteral("DEB"),
         QStringLiteral("Dellwood Educational Broadcasting"),
         QStringLiteral("Dellwood"),
         QStringLiteral("KS"),
         QStringLiteral("KZRD"),
         {QStringLiteral("KZRD")}},
        {QStringLiteral("EPM"),
         QStringLiteral("Eastmoor Public Media"),
         QStringLiteral("Eastmoor"),
         QStringLiteral("VT"),
         QStringLiteral("WZRE"),
         {QStringLiteral("WZRE"), QStringLiteral("W44ZE")}},
        {QStringLiteral("FDCT"),
         QStringLiteral("Fennick Downs Community TV"),
         QStringLiteral("Fennick"),
         QStringLiteral("NM"),
         QStringLiteral("KZRF"),
         {QStringLiteral("KZRF")}},
    };
}

// Compared byte for byte with the X-ZRPAuth header in dayReply.
QByteArray ScheduleService::token()
{
    return QByteArrayLiteral("tvsd-2d863d8e4808fb26422552b3758a5439a01b18828f4a8ab4a217be3cf7942eff");
}

std::optional<QString> ScheduleService::stationName(const QString& callsign) const
{
    // Matches the callsign exactly, so callers pass it upper-cased, as dayReply does; the first
    // organisation listing it wins.
    for (const Organisation& org : m_orgs) {
        if (org.stations.contains(callsign))
            return org.name;
    }
    return std::nullopt;
}

QJsonObject ScheduleService::itemFor(const Organisation& org, const QString& callsign) const
{
    // The item's links nest three deep: the station links to a related entry, that one to the
    // organisation as parent, and that one to the flagship.
    const QJsonArray parentLinks{
        link(QStringLiteral("flagship"), org.flagship, org.name, org.city, org.state)};
    const QJsonObject parent =
        link(QStringLiteral("parent"), org.callsign, org.name, org.city, org.state, parentLinks);
    const QJsonObject related =
        link(QStringLiteral("related"), callsign, callsign + QStringLiteral(" ") + org.city, org.city,
             org.state, QJsonArray{parent});
    // rank is the callsign's position in its organisation's stations plus one, and only the first
    // (the flagship) gets confidence 100. Example: K21ZR in APTV gives rank 2 and confidence 60. A
    // callsign missing from the list would give rank 0.
    const int index = int(org.stations.indexOf(callsign));
    return QJsonObject{{QStringLiteral("rank"), index + 1},
                       {QStringLiteral("confidence"), index == 0 ? 100 : 60},
                       {QStringLiteral("callsign"), callsign},
                       {QStringLiteral("common_name"), callsign + QStringLiteral(" ") + org.city},
                       {QStringLiteral("mailing_city"), org.city},
                       {QStringLiteral("mailing_state"), org.state},
                       {QStringLiteral("$links"), QJsonArray{related}}};
}

QJsonArray ScheduleService::itemsForZip(const QString& zip) const
{
    const Organisation& a = m_orgs.at(0);
    const Organisation& b = m_orgs.at(1);
    const Organisation& c = m_orgs.at(2);
    if (zip == QLatin1String("00000"))
        return {};
    if (zip == QLatin1String("97001"))
        return {itemFor(a, QStringLiteral("KZRA"))};
    if (zip == QLatin1String("97002"))
        return {itemFor(a, QStringLiteral("KZRA")), itemFor(a, QStringLiteral("K21ZR")),
                itemFor(b, QStringLiteral("WZRB")), itemFor(c, QStringLiteral("KZRC"))};
    if (zip == QLatin1String("97003"))
        return {itemFor(b, QStringLiteral("WZRN")), itemFor(b, QStringLiteral("WZRB"))};
    if (zip == QLatin1String("97004")) {
        QJsonObject broken = itemFor(c, QStringLiteral("KZRC"));
        broken.remove(QStringLiteral("$links"));
        return {broken, itemFor(a, QStringLiteral("KZRA"))};
    }
    // For any other zip, the seed xored with the zip's hash picks one to three distinct
    // organisations, so the same seed and zip always give the same list. Each chosen organisation
    // adds its flagship and, on a one-in-two draw, its second station, so the array can hold up to
    // twice count items.
    Draw draw{m_seed ^ hashText(zip)};
    const int count = 1 + draw.below(3);
    QJsonArray items;
    QList<int> used;
    // Terminates because count is at most three and there are six organisations; a repeated pick
    // is skipped but still uses up a draw.
    while (items.size() < count) {
        const int o = draw.below(int(m_orgs.size()));
        if (used.contains(o))
            continue;
        used.append(o);
        const Organisation& org = m_orgs.at(o);
        items.append(itemFor(org, org.flagship));
        if (org.stations.size() > 1 && draw.below(2) == 0)
            items.append(itemFor(org, org.stations.at(1)));
    }
    return items;
}

QJsonArray ScheduleService::feedsFor(const QString& callsign, const QDate& day) const
{
    // A station counts as a flagship only when some organisation names it as its flagship; every
    // other member gets a single digital feed.
    const bool flagship = std::any_of(m_orgs.begin(), m_orgs.end(),
                                      [&](const Organisation& o) { return o.flagship == callsign; });
    struct FeedShape
    {
        QString shortName, fullName;
        QJsonValue digital, analog;
    };
    // The base channel lies between 2 and 41 and depends only on the callsign. Example: base 7
    // gives a flagship digital channels 27, 7 and 17 in that order and analog 8; a non-flagship
    // gets HD on 12 and analog 8.
    const int base = 2 + int(hashText(callsign) % 40);
    QList<FeedShape> shapes;
    // Digital feeds are listed out of channel order on purpose; the analog feed is last.
    if (flagship) {
        shapes.append({callsign + QStringLiteral("-KIDS"), callsign + QStringLiteral(" Kids"), base + 20,
                       QJsonValue()});
        shapes.append(
            {callsign + QStringLiteral("-HD"), callsign + QStringLiteral(" HD"), base, QJsonValue()});
        shapes.append({callsign + QStringLiteral("-CR"), callsign + QStringLiteral(" Create"), base + 10,
                       QJsonValue()});
    } else {
        shapes.append(
            {callsign + QStringLiteral("-HD"), callsign + QStringLiteral(" HD"), base + 5, QJsonValue()});
    }
    // Here digital is a JSON null, so isDouble() is false below and the listings take their
    // channel from the analog number.
    shapes.append({callsign + QStringLiteral("-A"), callsign + QStringLiteral(" Analog"),
                   QJsonValue(QJsonValue::Null), base + 1});

    // offset counts days from m_today, the local date of nowSeconds; listings exist only for
    // offsets -7 to 13, and any other day still returns every feed, with empty listings.
    const qint64 offset = m_today.daysTo(day);
    const bool listed = offset >= -7 && offset <= 13;
    QJsonArray feeds;
    for (const FeedShape& shape : shapes) {
        QJsonArray listings;
        const int channel = shape.digital.isDouble() ? shape.digital.toInt() : shape.analog.toInt();
        if (listed) {
            // Seeded from the feed's short name and ISO date, so a day's listings don't depend on
            // which other days or feeds were asked for first.
            Draw draw{m_seed ^ hashText(shape.shortName + day.toString(Qt::ISODate))};
            static const int lengths[] = {30, 30, 60, 60, 60, 90, 120};
            int minute = 0;
            // Fills the whole day: the last length is cut to what remains, so the minutes always
            // sum to 1440. Example: at minute 1410 a drawn 90 becomes 30.
            while (minute < 24 * 60) {
                const int length = std::min(lengths[draw.below(7)], 24 * 60 - minute);
                const int t = draw.below(int(m_titles.size()));
                const QString title = m_titles.at(t);
                // The episode-words draw happens only when the one-in-four check is nonzero, so
                // adding or reordering any draw in this loop shifts every later value for the same
                // seed.
                const QString episode =
                    draw.below(4) == 0 ? QString() : QString::fromLatin1(kEpisodeWords[draw.below(8)]);
                // start_time is HHMM from the minute count, for example minute 570 gives "0930";
                // nola_root and program_id both derive from the title index t, so listings of one
                // title share them.
                listings.append(QJsonObject{
                    {QStringLiteral("title"), title},
                    {QStringLiteral("episode_title"), episode},
                    {QStringLiteral("episode_description"),
                     episode.isEmpty() ? QString() : QStringLiteral("%1 of %2.").arg(episode, title)},
                    {QStringLiteral("description"), QStringLiteral("%1 on %2.").arg(title, shape.fullName)},
                    {QStringLiteral("channel"), channel},
                    {QStringLiteral("duration"), length * 60},
                    {QStringLiteral("nola_root"), QStringLiteral("N%1").arg(1000 + t)},
                    {QStringLiteral("nola_episode"), QString::number(100 + draw.below(900))},
                    {QStringLiteral("full_name"), shape.fullName},
                    {QStringLiteral("start_time"), QStringLiteral("%1%2")
                                                       .arg(minute / 60, 2, 10, QLatin1Char('0'))
                                                       .arg(minute % 60, 2, 10, QLatin1Char('0'))},
                    {QStringLiteral("minutes"), length},
                    {QStringLiteral("closed_captions"),
                     draw.below(3) == 0 ? QStringLiteral("N") : QStringLiteral("Y")},
                    {QStringLiteral("program_id"), 500000 + t},
                    {QStringLiteral("tv_rating"), QString::fromLatin1(kRatings[draw.below(5)])},
                });
                // Advances by the clipped length, which the loop condition relies on to end
                // exactly at midnight.
                minute += length;
            }
        }
        feeds.append(QJsonObject{{QStringLiteral("digital_channel"), shape.digital},
                                 {QStringLiteral("analog_channel"), shape.analog},
                                 {QStringLiteral("full_name"), shape.fullName},
                                 {QStringLiteral("short_name"), shape.shortName},
                                 {QStringLiteral("listings"), listings}});
    }
    return feeds;
}

HttpReply ScheduleService::dayReply(const HttpRequest& r, const QString& callsign, const QString& dayText,
                                    bool redirected) const
{
    // The token is checked before the date and station, so a request without it gets 401 even for
    // an unknown callsign or malformed day.
    if (r.header("X-ZRPAuth") != token())
        return HttpReply::error(401, QStringLiteral("Authentication credentials were not provided."),
                                QStringLiteral("The day schedule needs a valid X-ZRPAuth token."));
    // Text not in yyyyMMdd, such as "abc", gives an invalid date; the callsign is upper-cased, so
    // "kzra" finds KZRA. Echoed inputs are cut to 20 characters.
    const QDate day = QDate::fromString(dayText, QStringLiteral("yyyyMMdd"));
    const QString upper = callsign.toUpper();
    if (!day.isValid() || !stationName(upper))
        return HttpReply::error(
            404, QStringLiteral("Not found."),
            QStringLiteral("No schedule for \"%1\" on \"%2\".").arg(callsign.left(20), dayText.left(20)));
    // WZRB's day pages moved; the old address sends the client on, on the same host.
    if (upper == QLatin1String("WZRB") && !redirected) {
        // Only the plain address redirects; the Location points at the v2 form, which route marks
        // as redirected, so following it can't loop. The callsign keeps the case the client sent.
        HttpReply reply = HttpReply::json(302, QJsonObject{{QStringLiteral("moved"), true}});
        reply.setHeader("Location",
                        QStringLiteral("/schedule/tvss/v2/%1/day/%2/").arg(callsign, dayText).toUtf8());
        return reply;
    }
    return HttpReply::json(200, QJsonObject{{QStringLiteral("feeds"), feedsFor(upper, day)}});
}

std::optional<HttpReply> ScheduleService::route(const HttpRequest& r) const
{
    // Paths outside /schedule/ get no reply from this service; every path inside gets one, 404
    // included.
    if (!r.path.startsWith(QLatin1String("/schedule/")))
        return std::nullopt;
    // HEAD passes this check and receives the same reply as GET.
    if (r.method != "GET" && r.method != "HEAD") {
        HttpReply reply = HttpReply::error(405, QStringLiteral("Method not allowed."),
                                           QStringLiteral("This resource answers GET only."));
        reply.setHeader("Allow", "GET, HEAD");
        return reply;
    }
    // The zip pattern accepts any name without a slash so that malformed zips such as "9700a"
    // reach the five-digit check and get their own 404 message rather than the generic one.
    static const QRegularExpression zipPath(QStringLiteral("^/schedule/callsigns/zip/([^/]*)\\.json$"));
    // Group 1 marks the v2 form, group 2 is the callsign (letters, digits and hyphens, up to 16),
    // group 3 the day text; the trailing slash is optional.
    static const QRegularExpression dayPath(
        QStringLiteral("^/schedule/tvss/(v2/)?([A-Za-z0-9-]{1,16})/day/([^/]{1,16})/?$"));
    if (const QRegularExpressionMatch m = zipPath.match(r.path); m.hasMatch()) {
        static const QRegularExpression fiveDigits(QStringLiteral("^[0-9]{5}$"));
        if (!fiveDigits.match(m.captured(1)).hasMatch())
            return HttpReply::error(404, QStringLiteral("Not found."),
                                    QStringLiteral("\"%1\" is not a zip code.").arg(m.captured(1).left(20)));
        return HttpReply::json(200, QJsonObject{{QStringLiteral("$items"), itemsForZip(m.captured(1))}});
    }
    if (const QRegularExpressionMatch m = dayPath.match(r.path); m.hasMatch())
        return dayReply(r, m.captured(2), m.captured(3), !m.captured(1).isEmpty());
    return HttpReply::error(404, QStringLiteral("Not found."),
                            QStringLiteral("Nothing is served at \"%1\".").arg(r.path.left(200)));
}

} // namespace zrp::sandbox
