#include "DeepLink.h"

#include <QByteArray>
#include <QStringDecoder>

namespace {
// Percent-unescapes once and decodes UTF-8; a null string when the bytes are not UTF-8.
QString unescapeUtf8(const QString& text)
{
    const QByteArray bytes = QByteArray::fromPercentEncoding(text.toUtf8());
    // A leading U+FEFF is text here, not a byte order mark to drop.
    QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    const QString out = decode(bytes);
    return decode.hasError() ? QString() : out;
}
} // namespace

DeepLink DeepLink::read(const QString& link)
{
    DeepLink out;
    const qsizetype schemeEnd = link.indexOf(QStringLiteral("://"));
    QString rest = schemeEnd >= 0 ? link.mid(schemeEnd + 3) : link;
    const qsizetype q = rest.indexOf(QLatin1Char('?'));
    if (q >= 0) {
        out.hasQuery = true;
        out.query = rest.mid(q + 1);
        rest = rest.left(q);
    }
    const qsizetype slash = rest.indexOf(QLatin1Char('/'));
    out.kind = slash >= 0 ? rest.left(slash) : rest;
    if (slash >= 0) {
        out.path = rest.mid(slash);
        // The id is the link's path as a URL path reads: unescaped once (as UTF-8), then joined.
        out.id = linkId(out.path);
    }
    return out;
}

QMap<QString, QString> DeepLink::parseQuery(const QString& query)
{
    QMap<QString, QString> out;
    for (const QString& piece : query.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
        const qsizetype eq = piece.indexOf(QLatin1Char('='));
        if (eq < 0)
            out.insert(unescapeUtf8(piece), QString());
        else
            out.insert(unescapeUtf8(piece.left(eq)), unescapeUtf8(piece.mid(eq + 1)));
    }
    return out;
}

QString DeepLink::linkId(const QString& path)
{
    // A path that is not UTF-8 once unescaped has no id.
    return unescapeUtf8(path).remove(QLatin1Char('/'));
}

bool DeepLink::isAcceptableLinkId(const QString& id)
{
    if (id.isEmpty() || id.size() > kMaxLinkIdLength)
        return false;
    for (const QChar c : id) {
        if (c == QLatin1Char('&') || c == QLatin1Char('=') || c == QLatin1Char('#') || c == QLatin1Char('?'))
            return false;
    }
    return true;
}
