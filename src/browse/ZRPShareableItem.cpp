/*
 * Builds the texts used to share one catalog record. createShareData clears the previous results
 * and picks a single source: the episode if set, else the program, else the airdate. From it, it
 * fills a map of named texts, a title and an optional link. createSharingItem then wraps these
 * into a ShareItem. Every HTML body goes through the same body helper, so catalog text is escaped
 * for HTML, while the post and tweet texts only have double quotes turned into apostrophes. The
 * account handle and video site address are read from configuration on every call.
 */
#include "ZRPShareableItem.h"

#include "core/Config.h"
#include "schedule/CachedData.h"
#include "schedule/TimeUtil.h"

using namespace zrp;

namespace {

const QString kEpisodeOpening =
    QStringLiteral("I found this video I'd like to share with you while using my ZRP iPad app.");
const QString kProgramOpening =
    QStringLiteral("I found this program I'd like to share with you while using my ZRP iPad app.");

// Catalog texts go into an HTML body: their markup characters are shown, never interpreted.
// Quotes stay as they are (harmless in text, and the subject and post texts keep them too).
QString htmlText(const QString& text)
{
    QString out;
    out.reserve(text.size());
    // '&' is escaped along with the angle brackets, so a title "a & b" reaches the body as "a
    // &amp; b" and is not read as the start of an entity.
    for (const QChar c : text) {
        if (c == QLatin1Char('<'))
            out += QLatin1String("&lt;");
        else if (c == QLatin1Char('>'))
            out += QLatin1String("&gt;");
        else if (c == QLatin1Char('&'))
            out += QLatin1String("&amp;");
        else
            out += c;
    }
    return out;
}

QString htmlLink(const QString& url)
{
    // The address is escaped twice in different ways. Inside the href attribute, double quotes
    // also become &quot;, so a quote cannot end the attribute value. The visible link text is
    // escaped without that step.
    QString href = htmlText(url);
    href.replace(QLatin1Char('"'), QLatin1String("&quot;"));
    // The two trailing breaks separate the link from the closing paragraph that body appends after
    // extra.
    return QStringLiteral("<a href=\"") + href + QStringLiteral("\">") + htmlText(url) +
           QStringLiteral("</a><BR><BR>");
}

// Built by joining rather than by placeholders, so a "%1" in a title stays a "%1".
QString body(const QString& opening, const QString& title, const QString& descriptionPart,
             const QString& extra)
{
    // The body runs: opening, title plus description, extra, then the fixed closing with the video
    // site address. Only the title, description and site address are escaped here, so extra must
    // already be HTML.
    return opening + QStringLiteral("<BR><BR>") + htmlText(title) + htmlText(descriptionPart) +
           QStringLiteral("<BR><BR>") + extra +
           QStringLiteral(
               "Now you can watch ZRP programs online! Hundreds of hours of award-winning feature films, "
               "documentaries, and television shows are available at ") +
           htmlText(ZRPShareableItem::videoSiteURL()) +
           QStringLiteral(".<BR><BR>You can find the ZRP iPad app in the iTunes App Store.");
}

QString descriptionPart(const QString& description)
{
    // An empty description adds nothing, rather than leaving a dangling " : ".
    return description.isEmpty() ? QString() : QStringLiteral(" : ") + description;
}

} // namespace

ZRPShareableItem ZRPShareableItem::initWithProgram(const VEXOProgram& program)
{
    ZRPShareableItem item;
    // Each factory sets exactly one of the three optionals, so the order of precedence in
    // createShareData never comes into play for items built this way.
    item.m_program = program;
    return item;
}

ZRPShareableItem ZRPShareableItem::initWithEpisode(const VEXOEpisode& episode)
{
    ZRPShareableItem item;
    item.m_episode = episode;
    return item;
}

ZRPShareableItem ZRPShareableItem::initWithAirdate(const DTVAirdate& airdate)
{
    ZRPShareableItem item;
    item.m_airdate = airdate;
    return item;
}

QString ZRPShareableItem::accountHandle()
{
    return Config::shared().value(QStringLiteral("share.account_handle"));
}

QString ZRPShareableItem::videoSiteURL()
{
    return Config::shared().value(QStringLiteral("video_site.base_url"));
}

QString ZRPShareableItem::shortText(const QString& text)
{
    QString out = text;
    out.replace(QLatin1Char('"'), QLatin1Char('\''));
    return out;
}

QString ZRPShareableItem::stripLeadingZeroes(const QString& text)
{
    qsizetype i = 0;
    while (i < text.size() && text.at(i) == QLatin1Char('0'))
        ++i;
    return text.mid(i);
}

void ZRPShareableItem::createShareData()
{
    // Everything is cleared first, so repeated calls never mix results. With no source set, the
    // map and title stay empty and there is no URL.
    m_shareDictionary.clear();
    m_shareTitle.clear();
    m_shareURL.reset();
    // The episode wins over the program, the program over the airdate.
    if (m_episode)
        createEpisodeData(*m_episode);
    else if (m_program)
        createProgramData(*m_program);
    else if (m_airdate)
        createAirdateData(*m_airdate);
}

void ZRPShareableItem::createEpisodeData(const VEXOEpisode& episode)
{
    // An episode without a program still produces texts; they just have an empty program title,
    // e.g. "A recommendation for " with nothing after it.
    const QString programTitle = episode.program() ? episode.program()->title() : QString();
    const QString programDescription = episode.program() ? episode.program()->shortDescription() : QString();
    const QString episodeTitle = episode.title().value_or(QString());
    const QString link = episode.episodeLink();

    m_shareDictionary.insert(
        QStringLiteral("body"),
        body(kEpisodeOpening, programTitle, descriptionPart(programDescription), htmlLink(link)));
    m_shareDictionary.insert(QStringLiteral("emailTitle"),
                             QStringLiteral("A recommendation for ") + programTitle);
    m_shareDictionary.insert(QStringLiteral("facebookTitle"), shortText(episodeTitle) + QStringLiteral(", ") +
                                                                  shortText(programTitle) +
                                                                  QStringLiteral(", ZRP Video"));
    m_shareDictionary.insert(QStringLiteral("description"), shortText(episode.shortDescription()));
    m_shareDictionary.insert(QStringLiteral("shareTypeEvent"), QStringLiteral("episode"));
    // The titles are joined raw with '|', e.g. program "Lab" and episode "Part 1" give "Lab|Part
    // 1".
    m_shareDictionary.insert(QStringLiteral("shareDetailEvent"),
                             programTitle + QLatin1Char('|') + episodeTitle);

    // Only an episode with a media id gets a share URL, which turns it into a link item. Its title
    // has double quotes swapped, while the text-only title below keeps them.
    if (!episode.mediaID().isEmpty()) {
        m_shareURL = QUrl(link);
        m_shareTitle = QStringLiteral("Enjoying ") + shortText(programTitle) + QStringLiteral(" - ") +
                       shortText(episodeTitle) + QStringLiteral(" from ") + accountHandle();
    } else {
        m_shareTitle = QStringLiteral("Enjoying ") + programTitle + QStringLiteral(" - ") + episodeTitle +
                       QStringLiteral(" from ") + accountHandle();
    }
}

void ZRPShareableItem::createProgramData(const VEXOProgram& program)
{
    const QString website = program.website().value_or(QString());
    m_shareDictionary.insert(QStringLiteral("body"), body(kProgramOpening, program.title(),
                                                          descriptionPart(program.shortDescription()),
                                                          website.isEmpty() ? QString() : htmlLink(website)));
    m_shareDictionary.insert(QStringLiteral("emailTitle"),
                             QStringLiteral("A recommendation for ") + program.title());
    m_shareDictionary.insert(QStringLiteral("facebookTitle"),
                             shortText(program.title()) + QStringLiteral(", ZRP Video"));
    m_shareDictionary.insert(QStringLiteral("description"), shortText(program.shortDescription()));
    m_shareDictionary.insert(QStringLiteral("shareTypeEvent"), QStringLiteral("program"));
    m_shareDictionary.insert(QStringLiteral("shareDetailEvent"), program.title());
    if (!website.isEmpty())
        m_shareURL = QUrl(website);
    m_shareTitle = QStringLiteral("Enjoying ") + program.title() + QStringLiteral(" from ") + accountHandle();
}

void ZRPShareableItem::createAirdateData(const DTVAirdate& airdate)
{
    // With an episode title, the show reads "Title - Episode"; without one it is just the title.
    const QString show = airdate.episodeTitle.isEmpty()
                             ? airdate.title
                             : airdate.title + QStringLiteral(" - ") + airdate.episodeTitle;
    QString feedPart;
    // feedPart stays empty when no feed is selected, which leaves an empty line in the body.
    if (const std::optional<DTVFeed>& feed = CachedData::sharedInstance()->selectedFeed()) {
        const QJsonValue channel = feed->cableChannel;
        QString channelText = channel.isString() ? channel.toString() : QString();
        // The channel may arrive as text or as a number. A whole number prints without a fraction,
        // so 7.0 gives "7", while 7.5 stays "7.5".
        if (channel.isDouble()) {
            const double d = channel.toDouble();
            channelText = d == double(qint64(d)) ? QString::number(qint64(d)) : QString::number(d);
        }
        // For example, name "N" with channel "009" gives "N-9", and channel "000" gives "N-".
        feedPart = feed->feedCommonName + QLatin1Char('-') + stripLeadingZeroes(channelText);
    }
    // The day, the time with the zone it is told in, and where it airs.
    const QString extra =
        htmlText(TimeUtil::formatLocal(airdate.startTime, QStringLiteral("dddd, MMMM dd, yyyy"))) +
        QStringLiteral("<br/>") +
        htmlText(TimeUtil::formatLocal(airdate.startTime, QStringLiteral("h:mm AP")) + QLatin1Char(' ') +
                 TimeUtil::genericTimeZoneName(airdate.startTime)) +
        QStringLiteral("<br/>") + htmlText(feedPart) + QStringLiteral("<br/><br/>");
    m_shareDictionary.insert(QStringLiteral("body"),
                             body(kProgramOpening, show, descriptionPart(airdate.short_description), extra));
    m_shareDictionary.insert(QStringLiteral("emailTitle"), QStringLiteral("A recommendation for ") + show);
    m_shareDictionary.insert(QStringLiteral("facebookTitle"),
                             shortText(show) + QStringLiteral(", ZRP Video"));
    m_shareDictionary.insert(QStringLiteral("description"), shortText(airdate.short_description));
    m_shareDictionary.insert(QStringLiteral("shareTypeEvent"), QStringLiteral("airdate"));
    // With no episode title, this value ends in '|'.
    m_shareDictionary.insert(QStringLiteral("shareDetailEvent"),
                             airdate.title + QLatin1Char('|') + airdate.episodeTitle);
    m_shareTitle = QStringLiteral("Enjoying ") + show + QStringLiteral(" from ") + accountHandle();
}

ShareItem ZRPShareableItem::createSharingItem()
{
    createShareData();
    // The result is a link for an episode with a media id or a program with a website. An airdate
    // always gives plain text.
    ShareItem item =
        m_shareURL ? ShareItem::link(*m_shareURL, m_shareTitle) : ShareItem::plainText(m_shareTitle);
    for (auto it = m_shareDictionary.cbegin(); it != m_shareDictionary.cend(); ++it)
        item.customValues.insert(it.key(), it.value());
    return item;
}
