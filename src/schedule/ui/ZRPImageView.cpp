/*
 * Sets the 10-second timeout and forwards each loaded image to the delegate, if one is set.
 */
#include "ZRPImageView.h"

ZRPImageView::ZRPImageView(QWidget* parent) : RemoteImageView(parent)
{
    setTimeoutMs(kTimeoutMs);
    connect(this, &RemoteImageView::imageDidLoad, this, [this] {
        if (m_delegate)
            m_delegate->imageDidLoad(this);
    });
}
