/*
 * Holds the stream URL, ads and starting time; setStartingTime emits only on a real change, so
 * listeners never see a repeated value.
 */
#include "ZRPVideoItem.h"

namespace zrp {

ZRPVideoItem::ZRPVideoItem(const QString& url, QObject* parent) : QObject(parent), videoUrl(url) {}

ZRPVideoItem::~ZRPVideoItem() = default;

std::shared_ptr<ZRPVideoItem> ZRPVideoItem::videoPlayerItemWithVideoURL(const QString& url)
{
    return std::make_shared<ZRPVideoItem>(url);
}

void ZRPVideoItem::setStartingTime(qint32 seconds)
{
    if (seconds == m_startingTime)
        return;
    m_startingTime = seconds;
    emit startingTimeChanged(seconds);
}

} // namespace zrp
