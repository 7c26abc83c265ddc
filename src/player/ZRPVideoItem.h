#pragma once

#include "ZRPAdItem.h"

#include <QList>
#include <QObject>
#include <QString>
#include <memory>

namespace zrp {

// What playback receives: the stream, its ads and where the content starts. Shared between the
// controller, the screen and the engine (std::shared_ptr): the engine marks the entries of
// `ads` as played in place, so an ad plays at most once per item, and it follows changes of
// `startingTime` while the item is loaded.
class ZRPVideoItem : public QObject
{
    Q_OBJECT
    Q_PROPERTY(qint32 startingTime READ startingTime WRITE setStartingTime NOTIFY startingTimeChanged)

public:
    explicit ZRPVideoItem(const QString& videoUrl = QString(), QObject* parent = nullptr);
    ~ZRPVideoItem() override;

    static std::shared_ptr<ZRPVideoItem> videoPlayerItemWithVideoURL(const QString& url);

    QString videoUrl;
    QList<ZRPAdItem> ads; // empty: no ads

    // Seconds; -1 means none. Setting a different value notifies the engine.
    qint32 startingTime() const { return m_startingTime; }
    void setStartingTime(qint32 seconds);

signals:
    void startingTimeChanged(qint32 seconds);

private:
    qint32 m_startingTime = 0;
};

using ZRPVideoItemPtr = std::shared_ptr<ZRPVideoItem>;

} // namespace zrp
