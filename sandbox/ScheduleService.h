#pragma once

#include "SandboxHttp.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <optional>

namespace zrp::sandbox {

// The station and schedule service.
//
//   GET /schedule/callsigns/zip/<zip>.json       {"$items": [station item, ...]}
//   GET /schedule/tvss/<callsign>/day/<yyyyMMdd>/ {"feeds": [feed, ...]}; needs "X-ZRPAuth"
//   GET /schedule/tvss/v2/<callsign>/day/<d>/     where the day URLs of WZRB redirect (302, same host)
//
// Zip codes: 00000 has no station; 97001 one (KZRA); 97002 several, KZRA's translator K21ZR
// among them (a duplicate that names KZRA as its flagship); 97003 lists a translator before its
// flagship; 97004 holds an item without links besides a usable one. Every other five-digit zip
// gets one to three stations chosen from the digits, so a located position always finds some.
// Each station has digital feeds (out of channel order) and an analog one; each feed has
// listings for the 21 days from seven days back, drawn from the seed (other days: no listings).
// A day request without the right token answers 401 with the service's error shape.
class ScheduleService
{
public:
    ScheduleService(quint64 seed, qint64 nowSeconds, QStringList programTitles);

    std::optional<HttpReply> route(const HttpRequest& request) const;

    // For the station logos: the name of a station of this service, or none.
    std::optional<QString> stationName(const QString& callsign) const;

    // The one token the service accepts, written here again on purpose (not read from the client).
    static QByteArray token();

    QJsonArray itemsForZip(const QString& zip) const;
    QJsonArray feedsFor(const QString& callsign, const QDate& day) const;

    struct Organisation
    {
        QString callsign, name, city, state, flagship;
        QStringList stations; // member stations; the flagship first
    };

private:
    QJsonObject itemFor(const Organisation& org, const QString& callsign) const;
    HttpReply dayReply(const HttpRequest& request, const QString& callsign, const QString& dayText,
                       bool redirected) const;

    quint64 m_seed;
    QDate m_today;
    QStringList m_titles;
    QList<Organisation> m_orgs;
};

} // namespace zrp::sandbox
