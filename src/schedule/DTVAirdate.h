#pragma once

#include <QCborMap>
#include <QDateTime>
#include <QJsonValue>
#include <QString>
#include <optional>

// One scheduled showing of a program on a feed.
class DTVAirdate
{
public:
    QString title;
    QString episodeTitle;
    QString short_description;
    QString description;
    QString channel;     // the feed's cable channel as text
    qint64 duration = 0; // seconds
    QString nolaRoot;
    QString nolaEpisode;
    QDateTime startTime;
    QDateTime endTime;
    bool cc = false;
    QString tvRating;
    QString feedCommonName;
    qint64 vendorRefNumber = 0;

    // A listing entry read on the given day (local time; none: today). None when entry is not
    // an object.
    static std::optional<DTVAirdate>
    airdateWithDictionary(const QJsonValue& entry, const std::optional<QDateTime>& date = std::nullopt);

    QCborMap encodeWithCoder() const;
    static DTVAirdate initWithCoder(const QCborMap& archive);

    bool operator==(const DTVAirdate&) const = default;
};
