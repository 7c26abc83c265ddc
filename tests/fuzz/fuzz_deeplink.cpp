// Deep links as the application delegate reads them: the split into kind, id and query, the
// query's keys and values, and the check that keeps an id from ending its catalog query value.
// Fed the way links arrive: a whole message from a later launch (one link a line), and each link
// of it.
#include "DeepLink.h"
#include "FuzzSupport.h"
#include "SingleInstance.h"

#include <QUrl>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    qputenv("QT_LOGGING_RULES", "*.debug=false;*.warning=false");
    return 0;
}

namespace {

// Escapes every byte a key, a value or a path could be cut at, "%" included.
QString escape(const QString& text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

void checkQuery(const QString& query)
{
    const QMap<QString, QString> params = DeepLink::parseQuery(query);
    FUZZ_REQUIRE(params.size() <= query.count(QLatin1Char('&')) + 1);
    // What was read, written back escaped, reads the same: nothing is unescaped twice and no
    // key or value leaks into another.
    QStringList pieces;
    for (auto it = params.cbegin(); it != params.cend(); ++it)
        pieces << escape(it.key()) + QLatin1Char('=') + escape(it.value());
    FUZZ_REQUIRE(DeepLink::parseQuery(pieces.join(QLatin1Char('&'))) == params);
}

void checkLink(const QString& link)
{
    const DeepLink read = DeepLink::read(link);
    FUZZ_REQUIRE(!read.kind.contains(QLatin1Char('/')) && !read.kind.contains(QLatin1Char('?')));
    FUZZ_REQUIRE(read.path.isEmpty() || read.path.startsWith(QLatin1Char('/')));
    FUZZ_REQUIRE(!read.path.contains(QLatin1Char('?')));
    FUZZ_REQUIRE(read.hasQuery || read.query.isEmpty());
    // The pieces are the link's own text, in order, with nothing lost between them.
    const QString tail = read.kind + read.path + (read.hasQuery ? QLatin1Char('?') + read.query : QString());
    FUZZ_REQUIRE(link.endsWith(tail));
    const QString head = link.left(link.size() - tail.size());
    FUZZ_REQUIRE(head.isEmpty() || (head.endsWith(QLatin1String("://")) &&
                                    head.indexOf(QLatin1String("://")) == head.size() - 3));

    // The id: no "/" left, and unescaped exactly once.
    FUZZ_REQUIRE(read.id == DeepLink::linkId(read.path));
    FUZZ_REQUIRE(!read.id.contains(QLatin1Char('/')));
    if (!read.id.isEmpty())
        FUZZ_REQUIRE(DeepLink::linkId(QLatin1Char('/') + escape(read.id)) == read.id);
    if (DeepLink::isAcceptableLinkId(read.id)) {
        FUZZ_REQUIRE(read.id.size() <= DeepLink::kMaxLinkIdLength);
        for (const char* stop : {"&", "=", "#", "?"})
            FUZZ_REQUIRE(!read.id.contains(QLatin1String(stop)));
    }
    checkQuery(read.query);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray message = fuzz::bytes(data, size);
    // A link given on the command line arrives whole; one from a later launch, line by line.
    checkLink(QString::fromUtf8(message));
    for (const QString& link : SingleInstance::linksFromMessage(message))
        checkLink(link);
    return 0;
}
