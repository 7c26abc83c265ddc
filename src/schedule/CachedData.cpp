/*
 * Holds the in-memory station selection and moves it to and from the settings store through
 * UserDefaultsUtil. loadData rebuilds the stations from their archives and restores the station
 * and feed from stored indices. saveData writes back the positions that stationIndex and feedIndex
 * find. Selecting a station or feed also sends an analytics event. When no current zip code is
 * stored, loadData migrates the earlier format's keys and removes them.
 */
#include "schedule/CachedData.h"

#include "analytics/AnalyticsTracker.h"
#include "core/Clock.h"
#include "profile/UserDefaultsUtil.h"
#include "store/KeyValueStore.h"

#include <QCborArray>
#include <QUuid>
#include <memory>

using namespace zrp;

namespace {

std::unique_ptr<CachedData>& instance()
{
    static std::unique_ptr<CachedData> shared;
    return shared;
}

} // namespace

CachedData::CachedData() : m_selectedDate(Clock::shared()->now()) {}

CachedData* CachedData::sharedInstance()
{
    std::unique_ptr<CachedData>& shared = instance();
    if (!shared)
        shared.reset(new CachedData());
    return shared.get();
}

void CachedData::resetSharedInstance()
{
    instance().reset();
}

void CachedData::setSelectedStation(const std::optional<DTVStation>& station)
{
    // A station without a callsign clears the selection, since stationIndex matches by callsign;
    // clearing sends no analytics event.
    if (!station || station->callsign.isEmpty()) {
        m_selectedStation.reset();
        return;
    }
    m_selectedStation = station;
    // The label repeats the callsign: callsign "WXYZ" with common name "Metro" gives
    // "WXYZ|Metro|WXYZ".
    AnalyticsTracker::sharedInstance()->trackEvent(
        QStringLiteral("schedule"), QStringLiteral("select_station"),
        QStringLiteral("%1|%2|%1").arg(station->callsign, station->commonName), -1);
}

void CachedData::setSelectedStationFeeds(const QList<DTVFeed>& feeds)
{
    if (!m_selectedStation)
        return;
    // The matching entry in availableStations gets the same feeds; a selection absent from the
    // list updates only itself.
    if (const std::optional<int> index = stationIndex())
        m_availableStations[*index].feeds = feeds;
    m_selectedStation->feeds = feeds;
}

void CachedData::setSelectedFeed(const std::optional<DTVFeed>& feed)
{
    m_selectedFeed = feed;
    if (feed)
        AnalyticsTracker::sharedInstance()->trackEvent(
            QStringLiteral("schedule"), QStringLiteral("select_channel"),
            QStringLiteral("%1|%2").arg(feed->stationCallsign, feed->feedCommonName), -1);
}

std::optional<int> CachedData::stationIndex() const
{
    if (!m_selectedStation)
        return std::nullopt;
    // The first match wins, so duplicate callsigns resolve to the earliest index.
    for (int i = 0; i < m_availableStations.size(); ++i) {
        if (m_availableStations.at(i).callsign == m_selectedStation->callsign)
            return i;
    }
    return std::nullopt;
}

std::optional<int> CachedData::feedIndex() const
{
    if (!m_selectedStation || !m_selectedFeed)
        return std::nullopt;
    for (int i = 0; i < m_selectedStation->feeds.size(); ++i) {
        if (m_selectedStation->feeds.at(i).feedName == m_selectedFeed->feedName)
            return i;
    }
    return std::nullopt;
}

void CachedData::loadData()
{
    m_availableStations.clear();
    for (const QCborMap& archive : UserDefaultsUtil::getAvailableStations())
        m_availableStations.append(DTVStation::initWithCoder(archive));

    const std::optional<int> stationIdx = UserDefaultsUtil::getSelectedStationIndex();
    const std::optional<int> feedIdx = UserDefaultsUtil::getSelectedFeedIndex();
    // The stored feed index is kept even when it does not restore a feed.
    m_selectedFeedIndex = feedIdx;

    m_selectedFeed.reset();
    m_selectedStation.reset();
    // Both indices must be stored and the station index must be in range before anything is
    // selected, so a stored station index without a feed index selects nothing. Restoring goes
    // through the setters, so loading also sends the selection analytics events.
    if (stationIdx && feedIdx && !m_availableStations.isEmpty() && *stationIdx >= 0 &&
        *stationIdx < m_availableStations.size()) {
        setSelectedStation(m_availableStations.at(*stationIdx));
        if (m_selectedStation && !m_selectedStation->feeds.isEmpty() && *feedIdx >= 0 &&
            *feedIdx < m_selectedStation->feeds.size())
            setSelectedFeed(m_selectedStation->feeds.at(*feedIdx));
    }

    m_selectedZip = UserDefaultsUtil::getSelectedZip();
    // Migration runs only while the current zip key is absent.
    if (m_selectedZip)
        return;
    // The earlier settings format kept a list of zip codes and the chosen station by name.
    KeyValueStore* store = KeyValueStore::shared();
    const std::optional<QCborValue> zipCodes = store->value(UserDefaultsUtil::kLegacyZipCodes);
    if (zipCodes && zipCodes->isArray()) {
        const QCborArray list = zipCodes->toArray();
        // The legacy list is removed before it is read, so this runs at most once. The first
        // element is used if it is text or an integer, e.g. 12345 becomes "12345".
        store->remove(UserDefaultsUtil::kLegacyZipCodes);
        if (!list.isEmpty()) {
            const QCborValue first = list.at(0);
            const QString zip = first.isString()    ? first.toString()
                                : first.isInteger() ? QString::number(first.toInteger())
                                                    : QString();
            if (!zip.isEmpty()) {
                m_selectedZip = zip;
                UserDefaultsUtil::setSelectedZip(zip);
            }
        }
    } else {
        // Without a legacy zip list, the old station name, channel and feed keys are dropped
        // unread; with one, they stay.
        store->remove(QStringList{UserDefaultsUtil::kLegacyStationName, UserDefaultsUtil::kLegacyChannel,
                                  UserDefaultsUtil::kLegacyFeedName});
    }
}

void CachedData::saveData()
{
    const std::optional<int> stationIdx = stationIndex();
    // A feed index is saved only with a found station; otherwise feed index 0 is written while the
    // station index is removed.
    const std::optional<int> feedIdx = stationIdx ? feedIndex() : std::nullopt;
    UserDefaultsUtil::setSelectedZip(m_selectedZip);
    QList<QCborMap> archives;
    archives.reserve(m_availableStations.size());
    for (const DTVStation& s : std::as_const(m_availableStations))
        archives.append(s.encodeWithCoder());
    UserDefaultsUtil::setAvailableStations(archives);
    UserDefaultsUtil::setSelectedStationIndex(stationIdx);
    UserDefaultsUtil::setSelectedFeedIndex(feedIdx.value_or(0));
}

void CachedData::resetData()
{
    m_selectedStation.reset();
    m_selectedFeed.reset();
    m_availableStations.clear();
    m_selectedZip.reset();
    m_selectedDate = Clock::shared()->now();
}

QString CachedData::generateSessionID()
{
    // The UUID is uppercased and has no braces.
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}
