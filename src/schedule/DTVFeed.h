#pragma once

#include "schedule/DTVAirdate.h"

#include <QCborMap>
#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <optional>

// One channel of a station on one day, with its airdates.
class DTVFeed
{
public:
    QString feedCommonName;
    QString feedName;
    QJsonValue cableChannel = QJsonValue(QJsonValue::Undefined); // as delivered; undefined when none
    QString stationCallsign;
    QList<DTVAirdate> airdates;
    bool isDigital = false;
    std::optional<QDateTime> date; // the day requested; not archived

    QString displayText() const { return feedName; }

    // {"channel", "isDigital", "full_name", "short_name", "airdates"}; never fails.
    static QJsonObject validate(const QJsonObject& entry);
    static DTVFeed feedWithStationDictionary(const QJsonObject& entry,
                                             const std::optional<QDateTime>& date = std::nullopt);

    // Ascending order of cable channels: numbers by value, texts by code unit, numbers first,
    // a feed with no channel last.
    static bool channelLess(const QJsonValue& a, const QJsonValue& b);

    QCborMap encodeWithCoder() const;
    static DTVFeed initWithCoder(const QCborMap& archive);

    bool operator==(const DTVFeed&) const = default;
};
