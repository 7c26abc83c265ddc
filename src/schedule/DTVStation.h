#pragma once

#include "schedule/DTVFeed.h"

#include <QCborMap>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <optional>

// A local member station: the stations folded into it as duplicates and, once loaded, its feeds.
class DTVStation
{
public:
    QString commonName;
    QString city;
    QString state;
    QJsonValue rank = QJsonValue(QJsonValue::Undefined); // as delivered
    QString callsign;
    QString originalCallsign;
    int confidence = 0;
    QList<DTVFeed> feeds;
    QList<DTVStation> duplicateStations;

    QString displayText() const { return callsign; }

    // The cleaned item ("rank", "callsign", "common_name", "mailing_city", "mailing_state" and,
    // when set, "originalcallsign"), or none when the item is not a usable station.
    static std::optional<QJsonObject> validate(const QJsonObject& item);
    static std::optional<DTVStation> stationWithDictionary(const QJsonObject& item);

    QCborMap encodeWithCoder() const;
    static DTVStation initWithCoder(const QCborMap& archive);

    bool operator==(const DTVStation&) const = default;

private:
    static DTVStation initWithCoderAtDepth(const QCborMap& archive, int depth);
};

namespace DTVText {
// A non-empty text in Unicode normalization form KC; anything else gives the default.
QString getNullableString(const QJsonValue& value, const QString& defaultText = QString());
// The integer at the start of a text ("19" of "1930x"), or a number's integer part; 0 otherwise.
qint64 intValue(const QJsonValue& value);
} // namespace DTVText
