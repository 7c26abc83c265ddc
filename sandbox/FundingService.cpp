/*
 * Answers the funders script snippets and the web pages. Each program's funders come from a hash
 * of its NOLA root, so a program always gets the same names. route() sends "/funding/" paths to
 * fundingReply() and "/web/" paths to webPage(), and refuses methods other than GET and HEAD with
 * 405. fundingReply() checks the path, the "r" parameter and the catalog, then writes
 * document.write() calls whose links point at webPage() paths built with slugOf().
 */
#include "FundingService.h"

#include <QRegularExpression>
#include <algorithm>

namespace zrp::sandbox {

namespace {

bool isGet(const HttpRequest& r)
{
    return r.method == "GET" || r.method == "HEAD";
}

HttpReply onlyGet()
{
    HttpReply r = HttpReply::error(405, QStringLiteral("Method not allowed."),
                                   QStringLiteral("This resource answers GET."));
    r.setHeader("Allow", "GET, HEAD");
    return r;
}

const QStringList& funderWords()
{
    static const QStringList words = {
        QStringLiteral("Harborview Foundation"),  QStringLiteral("The Alder Trust"),
        QStringLiteral("Meadowlark Fund"),        QStringLiteral("Northgate Cooperative"),
        QStringLiteral("Silverpine Family Fund"), QStringLiteral("Copperline Works"),
        QStringLiteral("Bluewater Mutual"),       QStringLiteral("Cedar & Stone Builders"),
    };
    return words;
}

quint32 nolaHash(const QString& nola)
{
    // 32-bit FNV-1a over the UTF-16 code units, wrapping at 2^32, so the result depends only on
    // the NOLA string.
    quint32 h = 2166136261u;
    for (QChar c : nola)
        h = (h ^ c.unicode()) * 16777619u;
    return h;
}

QString slugOf(const QString& name)
{
    QString out;
    // Keeps lowercased letters and digits, turns each run of other characters into a single '-'
    // and chops trailing dashes, so "Cedar & Stone Builders" gives "cedar-stone-builders".
    for (QChar c : name.toLower()) {
        if (c.isLetterOrNumber())
            out += c;
        else if (!out.endsWith(QLatin1Char('-')))
            out += QLatin1Char('-');
    }
    while (out.endsWith(QLatin1Char('-')))
        out.chop(1);
    return out;
}

QString jsString(const QString& s)
{
    QString out = s;
    // Backslashes are doubled first so the ones added for quotes are not doubled again; '<'
    // becomes \x3c so no "</script>" can appear inside the literal.
    out.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    out.replace(QLatin1Char('\''), QStringLiteral("\\'"));
    out.replace(QLatin1Char('<'), QStringLiteral("\\x3c"));
    return QLatin1Char('\'') + out + QLatin1Char('\'');
}

} // namespace

std::optional<HttpReply> FundingService::route(const HttpRequest& r) const
{
    if (r.path.startsWith(QLatin1String("/funding/")))
        return isGet(r) ? fundingReply(r) : onlyGet();
    if (r.path.startsWith(QLatin1String("/web/")))
        return isGet(r) ? webPage(r) : onlyGet();
    return std::nullopt;
}

bool FundingService::hasFunders(const QString& nolaRoot) const
{
    // A hash divisible by 4 means no funders.
    return nolaHash(nolaRoot) % 4 != 0;
}

QStringList FundingService::funders(const QString& nolaRoot) const
{
    if (!hasFunders(nolaRoot))
        return {};
    const quint32 h = nolaHash(nolaRoot);
    const QStringList& words = funderWords();
    // first picks one of the eight names and count is 1 to 3, taken from the bits above the low
    // byte. With first 6 and count 3 the indices are 6, 1 and 4: "Bluewater Mutual", "The Alder
    // Trust" and "Silverpine Family Fund". Stepping by 3 through eight names never repeats a name
    // within three picks.
    const int first = int(h % quint32(words.size()));
    const int count = 1 + int((h >> 8) % 3);
    QStringList out;
    for (int i = 0; i < count; ++i)
        out << words.at((first + i * 3) % words.size());
    return out;
}

HttpReply FundingService::fundingReply(const HttpRequest& r) const
{
    static const QRegularExpression path(
        QStringLiteral("^/funding/underwriters/([A-Z]{1,8})/(?:([A-Z]{1,8})/)?$"));
    const QRegularExpressionMatch m = path.match(r.path);
    if (!m.hasMatch())
        return HttpReply::error(404, QStringLiteral("Not found."),
                                QStringLiteral("Nothing is served at this path."));
    static const QRegularExpression number(QStringLiteral("^[0-9]{1,10}$"));
    bool haveRandom = false;
    // Only 1 to 10 digits count, and if "r" appears more than once the last value decides.
    for (const QueryItem& item : parseQuery(r.rawQuery)) {
        if (item.name == QLatin1String("r"))
            haveRandom = number.match(item.value).hasMatch();
    }
    if (!haveRandom)
        return HttpReply::error(400, QStringLiteral("Bad request."),
                                QStringLiteral("\"r\" must be a decimal number."));
    const QString nola = m.captured(1);
    const auto& programs = m_catalog->programs();
    // The program must be in the catalog. A second segment, when present, must equal the first:
    // ".../ABC/ABC/" passes, while ".../ABC/XYZ/" gives 404.
    const bool known = std::any_of(programs.begin(), programs.end(),
                                   [&](const SampleCatalog::Program& p) { return p.nolaRoot == nola; });
    // A video's NOLA root is its program's.
    if (!known || (!m.captured(2).isEmpty() && m.captured(2) != nola))
        return HttpReply::error(404, QStringLiteral("Not found."), QStringLiteral("No such program."));

    // Image and link URLs use the host the client asked for, so they lead back to this server
    // under that name.
    const QString base = QStringLiteral("http://") + QString::fromLatin1(r.host());
    QString snippet;
    const QStringList names = funders(nola);
    if (names.isEmpty()) {
        snippet = QStringLiteral("document.write(%1);")
                      .arg(jsString(
                          QStringLiteral("<img src=\"%1/funding/images/817-grey.gif\" alt=\"\">").arg(base)));
    } else {
        QStringList links;
        for (const QString& n : names)
            links << QStringLiteral("<a href=\"%1/web/funders/%2\">%3</a>")
                         .arg(base, slugOf(n), n.toHtmlEscaped());
        snippet = QStringLiteral("document.write(%1);\ndocument.write(%2);")
                      .arg(jsString(QStringLiteral("<p>Major funding for this program is provided by</p>")),
                           jsString(QStringLiteral("<p>%1</p><p>and by viewers like you.</p>")
                                        .arg(links.join(QStringLiteral("<br>")))));
    }
    HttpReply reply;
    reply.contentType = "text/javascript; charset=utf-8";
    reply.setHeader("Cache-Control", "no-store");
    reply.body = snippet.toUtf8();
    return reply;
}

HttpReply FundingService::webPage(const HttpRequest& r) const
{
    static const QRegularExpression allowed(QStringLiteral("^/web/[A-Za-z0-9_./-]*$"));
    // The character class allows dots, so ".." is refused separately: "/web/a/../b" gives 404.
    if (!allowed.match(r.path).hasMatch() || r.path.contains(QLatin1String("..")))
        return HttpReply::error(404, QStringLiteral("Not found."),
                                QStringLiteral("Nothing is served at this path."));
    QString what = r.path.mid(5);
    // Trailing slashes are dropped, so "/web/shop/" and "/web/shop" get the same title.
    while (what.endsWith(QLatin1Char('/')))
        what.chop(1);
    QString title = QStringLiteral("ZRP");
    // "shop/dvd/" is tested before "shop/" because the shorter prefix would also match it.
    // "/web/shop/dvd/ABC/" gives "ZRP Shop: DVD ABC", and an empty path keeps the plain "ZRP".
    if (what.startsWith(QLatin1String("funders/")))
        title = QStringLiteral("Our funder: %1").arg(what.mid(8));
    else if (what.startsWith(QLatin1String("shop/dvd/")))
        title = QStringLiteral("ZRP Shop: DVD %1").arg(what.mid(9));
    else if (what.startsWith(QLatin1String("shop/")))
        title = QStringLiteral("ZRP Shop: %1").arg(what.mid(5));
    else if (!what.isEmpty())
        title = QStringLiteral("ZRP: %1").arg(what);
    HttpReply reply;
    reply.contentType = "text/html; charset=utf-8";
    // Both %1 markers take the escaped title, so the tab title and the heading are the same.
    reply.body =
        QStringLiteral("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>%1</title></head>"
                       "<body style=\"font-family: sans-serif; background: #f4f4f4; color: #222;\">"
                       "<h1>%1</h1><p>A page of the ZRP web site.</p></body></html>\n")
            .arg(title.toHtmlEscaped())
            .toUtf8();
    return reply;
}

} // namespace zrp::sandbox
