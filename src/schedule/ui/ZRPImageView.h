#pragma once

#include "ui/RemoteImageView.h"

class ZRPImageView;

class ZRPImageViewDelegate
{
public:
    virtual ~ZRPImageViewDelegate() = default;
    virtual void imageDidLoad(ZRPImageView* view) = 0;
};

// A remote image with a default image: setting its URL cancels a load in progress, shows the
// default image and fetches the URL within 10 seconds, spinning meanwhile when the spinner is
// on. A status of 400 or more, or a failure, leaves the default image and only stops the
// spinner; an image that arrives is shown and told to the delegate (not owned).
class ZRPImageView : public zrp::ui::RemoteImageView
{
    Q_OBJECT
public:
    static constexpr int kTimeoutMs = 10000;

    explicit ZRPImageView(QWidget* parent = nullptr);

    void setDelegate(ZRPImageViewDelegate* delegate) { m_delegate = delegate; }
    ZRPImageViewDelegate* delegate() const { return m_delegate; }

private:
    ZRPImageViewDelegate* m_delegate = nullptr;
};
