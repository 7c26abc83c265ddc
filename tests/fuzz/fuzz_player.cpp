// The player's dictionaries from the catalog's JSON: videos, their programs, and the chapter
// times of a video's segments. No crash, no hang; a video is made only with a stream address;
// ids come from resource URIs of exactly four segments; dates read back from their own text.
#include "FuzzSupport.h"
#include "ZRPPlayerDictionary.h"
#include "ZRPPlayerProgram.h"
#include "ZRPPlayerVexoDataProvider.h"
#include "ZRPPlayerVideo.h"
#include "core/Text.h"

#include <QJsonValue>

using namespace zrp;

// Runs once, before the first input, so that the application object exists for every parser that
// the inputs reach.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::ensureApplication();
    return 0;
}

// A program's id must equal what idFromResourceURI derives from the program's own resource URI. A
// non-null id also needs that URI to split on '/' into exactly six pieces. The description must
// open with "{ " and close with " }".
static void checkProgram(const ZRPPlayerProgram& p)
{
    const QString id = ZRPPlayerProgram::idFromResourceURI(p.resourceURI());
    FUZZ_REQUIRE(p.programId() == id);
    if (!id.isNull())
        FUZZ_REQUIRE(p.resourceURI().split(QLatin1Char('/')).size() == 6);
    const QString d = p.description();
    FUZZ_REQUIRE(d.startsWith(QLatin1String("{ ")) && d.endsWith(QLatin1String(" }")));
}

// Only text that parses as a date is checked. The instant is written back as UTC in the same
// seconds-precision format and must parse to an equal instant, so a round trip neither shifts the
// zone nor loses a second.
static void checkDate(const QVariant& value)
{
    static const QString format = QStringLiteral("yyyy-MM-dd HH:mm:ss");
    const QDateTime t = ZRPPlayerDateStringConversions::gmtDateFromString(value.toString(), format);
    if (t.isValid())
        FUZZ_REQUIRE(ZRPPlayerDateStringConversions::gmtDateFromString(t.toUTC().toString(format), format) == t);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Results come from the "results" key. A top-level array replaces them, and any other document
    // with no usable "results" stands as the single result, so `{"a":1}` is tried as one record.
    const QVariant document = Json::parseLenient(fuzz::bytes(data, size)).toVariant();
    QVariantList results = document.toMap().value(QStringLiteral("results")).toList();
    if (document.typeId() == QMetaType::QVariantList)
        results = document.toList();
    else if (results.isEmpty())
        results << document;

    // Each result gives at most one video, and a video is kept only with a stream address. A
    // duration compared with itself is false only for NaN.
    const QList<ZRPPlayerVideo> videos = ZRPPlayerVexoDataProvider::videosFromResults(results);
    FUZZ_REQUIRE(videos.size() <= results.size());
    for (const ZRPPlayerVideo& v : videos) {
        FUZZ_REQUIRE(!v.videoDataURL.isEmpty());
        FUZZ_REQUIRE(v.duration == v.duration); // never NaN
        // When the resource URI yields an id, the video's id must be that id.
        const QString id = ZRPPlayerProgram::idFromResourceURI(v.resourceURI());
        if (!id.isNull())
            FUZZ_REQUIRE(v.videoId == id);
        checkProgram(v.program);
        const QString d = v.description();
        FUZZ_REQUIRE(d.startsWith(QLatin1String("{ ")) && d.endsWith(QLatin1String(" }")));
    }
    // Chapter times come at most one per result.
    FUZZ_REQUIRE(ZRPPlayerVexoDataProvider::chapterTimesFromResults(results).size() <= results.size());

    // Each raw result is also tried as a program. For each key, a lookup must be valid exactly
    // when the value is not absent. The doubled key path "k.k" is looked up only to exercise the
    // nested lookup.
    for (const QVariant& r : results) {
        const QVariantMap map = r.toMap();
        checkProgram(ZRPPlayerProgram::programWithDictionary(map));
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            checkDate(it.value());
            FUZZ_REQUIRE(ZRPPlayerDictionary::valueForKey(map, it.key()).isValid() ==
                         !ZRPPlayerDictionary::isAbsent(it.value()));
            (void)ZRPPlayerDictionary::valueForKeyPath(map, it.key() + QStringLiteral(".") + it.key());
        }
    }
    return 0;
}
