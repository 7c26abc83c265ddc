#pragma once

#include "core/Error.h"
#include "net/HttpClient.h"
#include "net/RequestGroup.h"
#include "schedule/DTVFeed.h"
#include "schedule/DTVStation.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>
#include <optional>

class DTVClientAPI;

// What a schedule request answers: stations for a zip code, or the feeds of a day.
struct DTVResults
{
    enum class Kind
    {
        Stations,
        Feeds,
    };
    Kind kind = Kind::Stations;
    QList<DTVStation> stations;
    QList<DTVFeed> feeds;

    bool isEmpty() const { return stations.isEmpty() && feeds.isEmpty(); }
};

// Implemented by the station list and the schedule screen.
class DTVClientAPIDelegate
{
public:
    virtual ~DTVClientAPIDelegate() = default;
    virtual void didFindResults(const DTVResults& results) = 0;
    // error is null when the last attempt failed on its answer rather than in transport.
    virtual void didFail(const zrp::Error& error) = 0;
};

// A non-owning reference to a delegate; a QObject delegate that is destroyed reads as none.
class DTVDelegateRef
{
public:
    DTVDelegateRef() = default;
    explicit DTVDelegateRef(DTVClientAPIDelegate* delegate);
    DTVClientAPIDelegate* get() const;
    void clear() { *this = DTVDelegateRef(); }

private:
    DTVClientAPIDelegate* m_delegate = nullptr;
    QPointer<QObject> m_guard;
    bool m_guarded = false;
};

// One request's response handler.
class BaseDTVAPIDelegate
{
public:
    BaseDTVAPIDelegate(DTVDelegateRef delegate, DTVClientAPI* client);
    virtual ~BaseDTVAPIDelegate() = default;

    DTVClientAPIDelegate* delegate() const { return m_delegate.get(); }
    DTVClientAPI* client() const { return m_client; }

    void requestFinished(const zrp::HttpRequest& request, const zrp::HttpResponse& response);
    // error is null for a failure of the answer (status, body) rather than of the transport.
    void requestFailed(const zrp::HttpRequest& request, const zrp::Error& error);

    static QJsonValue getResultsArray(const QByteArray& body, const QString& member);
    // False when the answer failed (it is then retried, or reported); true to go on.
    bool validateResponseForRequest(const zrp::HttpRequest& request, int status, const QJsonValue& result);

protected:
    virtual QString resultMember() const = 0;
    virtual void deliver(const QJsonArray& results) = 0;

private:
    DTVDelegateRef m_delegate;
    QPointer<DTVClientAPI> m_client;
};

class DTVAPIStationDelegate : public BaseDTVAPIDelegate
{
public:
    using BaseDTVAPIDelegate::BaseDTVAPIDelegate;
    // Stations in service order, each later station of a common name folded into the first.
    static QList<DTVStation> stationsFromItems(const QJsonArray& items);

protected:
    QString resultMember() const override { return QStringLiteral("$items"); }
    void deliver(const QJsonArray& results) override;
};

class DTVAPIFeedDelegate : public BaseDTVAPIDelegate
{
public:
    DTVAPIFeedDelegate(DTVDelegateRef delegate, DTVClientAPI* client, std::optional<QDateTime> date,
                       quint64 group = 0);
    const std::optional<QDateTime>& date() const { return m_date; }

protected:
    QString resultMember() const override { return QStringLiteral("feeds"); }
    void deliver(const QJsonArray& results) override;

private:
    std::optional<QDateTime> m_date;
    quint64 m_group = 0; // the feeds group it belongs to; 0: none
};

// The client of the station and schedule service. One per screen; answers come back to the
// delegate on the main thread.
class DTVClientAPI : public QObject, public DTVClientAPIDelegate
{
    Q_OBJECT
public:
    explicit DTVClientAPI(QObject* parent = nullptr);
    ~DTVClientAPI() override; // cancels every request

    DTVClientAPIDelegate* delegate() const { return m_delegate.get(); }
    void setDelegate(DTVClientAPIDelegate* delegate) { m_delegate = DTVDelegateRef(delegate); }

    void getStationsForZip(const QString& zip);
    // The digital feeds of the station and of its duplicates for the day (none: today), in one
    // answer ordered by cable channel, to the delegate of the moment of the call.
    void getCompleteFeedsForStation(const DTVStation& station,
                                    const std::optional<QDateTime>& date = std::nullopt);

    // Forgets the delegate and cancels the requests this client started on its own (not those
    // of a feeds group, which completes to the delegate it was started for).
    void cancelRequests();

    QList<zrp::HttpRequest> requests() const;
    qsizetype dtvApiDelegateCount() const { return m_handlers.size(); }
    zrp::RequestGroup* networkQueue() const { return m_networkQueue; }

    static QJsonValue sanitize(const QJsonValue& value);
    static QJsonValue sanitize(const QJsonValue& value, const QJsonValue& defaultValue);

    static QString baseURL();  // ends in "/"
    static QByteArray token(); // the value of "X-ZRPAuth"
    // "yyyyMMdd" of the day in the device's time zone.
    static QString dayText(const QDateTime& date);

    static inline const QByteArray kAuthHeader = QByteArrayLiteral("X-ZRPAuth");
    static inline const QString kRetryCountKey = QStringLiteral("zrpRetryCount");
    static inline const QString kFailedRequestNotification = QStringLiteral("NotificationFailedRequest");
    static inline const QString kApiName = QStringLiteral("tvschedules_api");
    static constexpr int kMaxRetries = 3;
    static constexpr qint64 kCacheMaxAgeSeconds = 3600;

    // The group's own delegate: collects the digital feeds of each answer.
    void didFindResults(const DTVResults& results) override;
    void didFail(const zrp::Error& error) override;

private:
    friend class BaseDTVAPIDelegate;
    struct Entry
    {
        zrp::HttpRequest request;
        QPointer<zrp::HttpTask> task;
        std::shared_ptr<BaseDTVAPIDelegate> handler; // dropped on cancel
    };

    zrp::HttpRequest makeRequest(const QString& url, bool authorized) const;
    void send(const zrp::HttpRequest& request, const std::shared_ptr<BaseDTVAPIDelegate>& handler);
    void retry(const zrp::HttpRequest& failed, BaseDTVAPIDelegate* handler);
    void removeCachedAnswer(const QUrl& url);
    void queueFinished(quint64 generation);
    // A group member's answer; one of an earlier group (a late retry) is dropped, so that an
    // answer for another day never joins the current group's feeds.
    void collectFeeds(quint64 generation, const QList<DTVFeed>& feeds);
    friend class DTVAPIFeedDelegate;

    DTVDelegateRef m_delegate;
    QList<std::shared_ptr<Entry>> m_requests;
    QList<std::shared_ptr<BaseDTVAPIDelegate>> m_handlers;
    QPointer<zrp::RequestGroup> m_networkQueue;
    quint64 m_generation = 0;
    DTVDelegateRef m_multipleStationsFeedDelegate;
    QList<DTVFeed> m_stationFeeds;
};
