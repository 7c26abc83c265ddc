// Links from outside: the messages a later launch sends over the single-instance channel, and the
// escaping that keeps a link's id a single query value in the catalog request it starts.
#include "FuzzSupport.h"
#include "SingleInstance.h"
#include "core/Text.h"

#include <QUrl>
#include <QUrlQuery>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray message = fuzz::bytes(data, size);
    const QStringList links = SingleInstance::linksFromMessage(message);
    FUZZ_REQUIRE(links.size() <= 16);
    qsizetype total = 0;
    for (const QString& link : links) {
        FUZZ_REQUIRE(!link.isEmpty());
        FUZZ_REQUIRE(!link.contains(QLatin1Char('\n')));
        FUZZ_REQUIRE(link.toUtf8() == link.toUtf8().trimmed());
        total += link.toUtf8().size();
    }
    FUZZ_REQUIRE(total <= 64 * 1024 * 3); // replacement characters may triple invalid bytes

    // Every link's id, escaped, stays one value of one key and reads back as it was.
    for (const QString& link : links.isEmpty() ? QStringList{QString::fromUtf8(message)} : links) {
        const QString escaped = zrp::Text::percentEscapeUnreserved(link);
        for (QChar ch : escaped)
            FUZZ_REQUIRE(ch.isLetterOrNumber() && ch.unicode() < 128 ||
                         QStringLiteral("-._~%").contains(ch));
        const QUrl url(QStringLiteral("https://catalog.example/api/videos/?tp_media_id=") + escaped +
                           QStringLiteral("&format=json"),
                       QUrl::StrictMode);
        FUZZ_REQUIRE(url.isValid());
        const QUrlQuery query(url);
        FUZZ_REQUIRE(query.queryItems().size() == 2);
        FUZZ_REQUIRE(query.queryItemValue(QStringLiteral("format")) == QLatin1String("json"));
        FUZZ_REQUIRE(QString::fromUtf8(QByteArray::fromPercentEncoding(escaped.toLatin1())) ==
                     QString::fromUtf8(link.toUtf8()));
    }
    return 0;
}
