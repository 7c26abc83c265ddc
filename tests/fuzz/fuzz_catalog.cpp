// Catalog records from the service's JSON: programs, videos and their field readers. Beyond not
// crashing, a record must survive the way it is persisted (its object archived and read back
// makes an equal record), a history entry must keep its position, and the orders the lists are
// sorted by must stay strict weak orders (std::sort relies on it).
#include "FuzzSupport.h"
#include "catalog/VEXOEpisode.h"
#include "catalog/VEXOFields.h"
#include "catalog/VEXOProgram.h"
#include "core/Clock.h"
#include "core/Text.h"
#include "profile/UserDefaultsUtil.h"

#include <QCborArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QTimeZone>

// Runs once before the first input, so every input reuses the same application object.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::ensureApplication();
    return 0;
}

// Compares accessor by accessor, including the raw dictionary, because the round-trip check below
// needs full agreement while operator== is only required of programs with a resource URI.
static bool sameProgram(const VEXOProgram& a, const VEXOProgram& b)
{
    return a.programDictionary() == b.programDictionary() && a.title() == b.title() &&
           a.shortDescription() == b.shortDescription() && a.longDescription() == b.longDescription() &&
           a.nolaRoot() == b.nolaRoot() && a.hasResourceURI() == b.hasResourceURI() &&
           a.resourceURI() == b.resourceURI() && a.programId() == b.programId() && a.website() == b.website() &&
           a.imageURL() == b.imageURL() && a.thumbnailURL() == b.thumbnailURL() && a.buyLinks() == b.buyLinks() &&
           a.isLocalProgram() == b.isLocalProgram();
}

// The embedded program must be present in both episodes or in neither, and is compared with
// sameProgram only when present.
static bool sameEpisode(const VEXOEpisode& a, const VEXOEpisode& b)
{
    return a.title() == b.title() && a.shortDescription() == b.shortDescription() &&
           a.longDescription() == b.longDescription() && a.resourceURI() == b.resourceURI() &&
           a.mediaID() == b.mediaID() && a.nolaEpisode() == b.nolaEpisode() && a.nolaRoot() == b.nolaRoot() &&
           a.videoType() == b.videoType() && a.gatedContent() == b.gatedContent() && a.airdate() == b.airdate() &&
           a.expires() == b.expires() && a.buyLinks() == b.buyLinks() && a.imageURL() == b.imageURL() &&
           a.thumbnailURL() == b.thumbnailURL() && a.videoDataURL() == b.videoDataURL() &&
           a.duration() == b.duration() && a.isSegment() == b.isSegment() &&
           a.program().has_value() == b.program().has_value() &&
           (!a.program() || sameProgram(*a.program(), *b.program()));
}

// The object as the settings keep it: archived into a blob, then read back.
static QCborMap stored(const QCborMap& record)
{
    // A record whose archive cannot be read back fails the run here instead of yielding an empty
    // map.
    const std::optional<QCborMap> back = UserDefaultsUtil::unarchive(UserDefaultsUtil::archive(record));
    FUZZ_REQUIRE(back.has_value());
    return *back;
}

// Reduces any comparator result to -1, 0 or 1, e.g. sign(-7) = -1, so comparators returning other
// magnitudes are judged by sign alone.
static int sign(int v)
{
    return (v > 0) - (v < 0);
}

// Checks the four strict weak order rules over every pair and triple: irreflexivity, antisymmetry,
// transitivity of "less" and transitivity of equivalence.
template <typename Compare>
static void requireStrictWeakOrder(const QList<VEXOEpisode>& list, Compare cmp)
{
    // Capping at six elements bounds the triple loop at 6 × 6 × 6 = 216 steps per order, whatever
    // the input's list size.
    const qsizetype n = std::min<qsizetype>(list.size(), 6);
    for (qsizetype i = 0; i < n; ++i) {
        FUZZ_REQUIRE(cmp(list[i], list[i]) == 0);
        for (qsizetype j = 0; j < n; ++j) {
            const int ij = sign(cmp(list[i], list[j]));
            // If i sorts before j, then j must sort after i, and equal stays equal both ways.
            FUZZ_REQUIRE(ij == -sign(cmp(list[j], list[i])));
            for (qsizetype k = 0; k < n; ++k) {
                // Transitivity: i < j and j < k must give i < k.
                if (ij < 0 && sign(cmp(list[j], list[k])) < 0)
                    FUZZ_REQUIRE(sign(cmp(list[i], list[k])) < 0);
                // Equivalent elements must compare the same way against every third element, or
                // std::sort may misplace them.
                if (ij == 0)
                    FUZZ_REQUIRE(sign(cmp(list[i], list[k])) == sign(cmp(list[j], list[k])));
            }
        }
    }
}

// Runs each field value through every field reader and checks that the readers agree with one
// another.
static void readFields(const QCborMap& object)
{
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QCborValue v = it.value();
        const std::optional<QString> text = VEXOFields::text(v);
        if (v.isString())
            FUZZ_REQUIRE(text == v.toString());
        // sanitizedText must equal text, or the empty string when text reads nothing.
        FUZZ_REQUIRE(VEXOFields::sanitizedText(v) == text.value_or(QString()));
        // A number found must read back from its decimal text, e.g. 42 through "42".
        if (const std::optional<qint64> n = VEXOFields::integer(v)) {
            // A whole number reads the same from its decimal text.
            FUZZ_REQUIRE(VEXOFields::integer(QCborValue(QString::number(*n))) == n);
        }
        if (const std::optional<QDateTime> d = VEXOFields::catalogDate(v)) {
            FUZZ_REQUIRE(d->isValid());
            // Written in UTC at whole-second precision, so a date read back equal must carry no
            // fraction of a second.
            const QString again = d->toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
            FUZZ_REQUIRE(VEXOFields::catalogDate(QCborValue(again)) == d);
        }
        if (const std::optional<QDateTime> d = VEXOFields::storedDate(v))
            FUZZ_REQUIRE(d->isValid());
        const VEXOFields::ImageChoice images = VEXOFields::chooseImages(v, true);
        FUZZ_REQUIRE(!images.imageURL.value_or(QString()).contains(QLatin1Char(';')));
        FUZZ_REQUIRE(!images.thumbnailURL.value_or(QString()).contains(QLatin1Char(';')));
        (void)VEXOFields::isLocalProducer(v);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // An object counts as a record itself and also contributes each object of its "results" array;
    // an array contributes its objects; any other value gives no records.
    const QJsonValue document = zrp::Json::parseLenient(fuzz::bytes(data, size));
    QList<QJsonObject> objects;
    if (document.isObject()) {
        objects << document.toObject();
        for (const QJsonValue& r : document.toObject().value(QStringLiteral("results")).toArray())
            if (r.isObject())
                objects << r.toObject();
    } else {
        for (const QJsonValue& r : document.toArray())
            if (r.isObject())
                objects << r.toObject();
    }

    QList<VEXOEpisode> episodes;
    for (const QJsonObject& object : objects) {
        // The CBOR form is what the field readers and the settings archive take.
        const QCborMap map = QCborMap::fromJsonObject(object);
        readFields(map);

        const VEXOProgram program = VEXOProgram::programWithDictionary(object);
        // A program must keep the dictionary it was built from, unchanged.
        FUZZ_REQUIRE(program.programDictionary() == map);
        FUZZ_REQUIRE(sameProgram(program, VEXOProgram::programWithDictionary(stored(map))));
        FUZZ_REQUIRE(program.compare(program) == 0);
        if (program.hasResourceURI())
            FUZZ_REQUIRE(program == VEXOProgram::programWithDictionary(stored(map)));

        const std::optional<VEXOEpisode> episode = VEXOEpisode::episodeWithDictionary(object);
        // Objects that are not episodes have still been checked as programs above.
        if (!episode)
            continue;
        // A video data URL is either absent or non-empty, never an empty string.
        FUZZ_REQUIRE(!episode->videoDataURL() || !episode->videoDataURL()->isEmpty());
        const std::optional<VEXOEpisode> again = VEXOEpisode::episodeWithDictionary(stored(map));
        FUZZ_REQUIRE(again && sameEpisode(*episode, *again));

        // A history entry: the same video, with the position and the time it was watched.
        const int seconds = int(size % 7200);
        QCborMap entry = episode->episodeDictionary();
        // Reading the clock before and after the call brackets the moment the entry must record as
        // last watched.
        const qint64 before = zrp::Clock::shared()->now().toMSecsSinceEpoch();
        VEXOEpisode::addSeekTimeToDictionary(seconds, entry);
        const qint64 after = zrp::Clock::shared()->now().toMSecsSinceEpoch();
        const std::optional<VEXOEpisode> watched = VEXOEpisode::episodeWithDictionary(stored(entry));
        FUZZ_REQUIRE(watched && sameEpisode(*episode, *watched));
        FUZZ_REQUIRE(watched->seekTime() == seconds);
        FUZZ_REQUIRE(watched->lastWatched() && watched->lastWatched()->toMSecsSinceEpoch() >= before &&
                     watched->lastWatched()->toMSecsSinceEpoch() <= after);
        (void)episode->expiresInNumberOfDays(int(size % 30));
        (void)episode->episodeLink();
        // Collected across every record of the input, so both orders are checked together.
        episodes << *episode;
    }
    // Both sort orders the lists use must pass on the same episodes.
    requireStrictWeakOrder(episodes, [](const VEXOEpisode& a, const VEXOEpisode& b) { return a.compareAirdateDesc(b); });
    requireStrictWeakOrder(episodes, [](const VEXOEpisode& a, const VEXOEpisode& b) { return a.compareProgramTitle(b); });
    return 0;
}
