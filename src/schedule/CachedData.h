#pragma once

#include "schedule/DTVFeed.h"
#include "schedule/DTVStation.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

// The one station selection: zip code, the stations found for it (each with its feeds), the
// selected station, feed and day. Main thread only.
class CachedData
{
public:
    static CachedData* sharedInstance();
    // Tests: the next sharedInstance() starts afresh.
    static void resetSharedInstance();

    // Restores the selection from the settings store, migrating the keys of the earlier format.
    void loadData();
    // Writes the selection to the settings store.
    void saveData();
    // No station, feed, stations or zip code; the day becomes today.
    void resetData();

    const std::optional<QString>& selectedZip() const { return m_selectedZip; }
    void setSelectedZip(const std::optional<QString>& zip) { m_selectedZip = zip; }

    const QList<DTVStation>& availableStations() const { return m_availableStations; }
    void setAvailableStations(const QList<DTVStation>& stations) { m_availableStations = stations; }

    const std::optional<DTVStation>& selectedStation() const { return m_selectedStation; }
    // Stores a station with a callsign (and records the choice), otherwise clears the selection.
    void setSelectedStation(const std::optional<DTVStation>& station);
    // The selected station's feeds replaced (another day's schedule), in its entry of
    // availableStations too, so that the two stay one record.
    void setSelectedStationFeeds(const QList<DTVFeed>& feeds);

    const std::optional<DTVFeed>& selectedFeed() const { return m_selectedFeed; }
    void setSelectedFeed(const std::optional<DTVFeed>& feed);

    std::optional<int> selectedFeedIndex() const { return m_selectedFeedIndex; }
    void setSelectedFeedIndex(std::optional<int> index) { m_selectedFeedIndex = index; }

    const QDateTime& selectedDate() const { return m_selectedDate; }
    void setSelectedDate(const QDateTime& date) { m_selectedDate = date; }

    // Position of the selected station in availableStations (by callsign) and of the selected
    // feed in the selected station's feeds (by feed name); none when not found.
    std::optional<int> stationIndex() const;
    std::optional<int> feedIndex() const;

    // A new random UUID, 36 characters.
    static QString generateSessionID();

private:
    CachedData();

    std::optional<QString> m_selectedZip;
    QList<DTVStation> m_availableStations;
    std::optional<DTVStation> m_selectedStation;
    std::optional<DTVFeed> m_selectedFeed;
    std::optional<int> m_selectedFeedIndex;
    QDateTime m_selectedDate;
};
