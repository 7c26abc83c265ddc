/*
 * A widget that paints a loaded image, or a default image until one loads, and fetches images by
 * URL through an HttpClient. setImageURL cancels any pending request, clears the current image and
 * sends a new request. Its callback, guarded by a QPointer, installs the decoded image and emits
 * imageDidLoad, or emits imageDidFail. m_task holds the request in flight and is cancelled when a
 * new URL is set and when the view is destroyed. Painting clips to a rounded rectangle when a
 * radius is set, and draws a spinner arc while loading.
 */
#include "RemoteImageView.h"

#include "Kit.h"

#include <QPainter>
#include <QPainterPath>

namespace zrp::ui {

RemoteImageView::RemoteImageView(QWidget* parent) : QWidget(parent) {}

RemoteImageView::~RemoteImageView()
{
    cancelLoad();
}

void RemoteImageView::setDefaultImage(const QImage& image)
{
    m_default = image;
    // The default image is only painted while nothing is loaded, so only then does it need a
    // repaint.
    if (!m_loaded)
        update();
}

void RemoteImageView::setImage(const QImage& image)
{
    m_image = image;
    // A null image puts the view back on its default image.
    m_loaded = !image.isNull();
    update();
}

void RemoteImageView::cancelLoad()
{
    if (m_task)
        m_task->cancel();
    m_task = nullptr;
}

void RemoteImageView::setImageURL(const QUrl& url)
{
    cancelLoad();
    m_url = url;
    m_image = QImage();
    m_loaded = false;
    update();
    // An invalid or empty URL sends no request and emits no signal; the default image stays.
    if (!url.isValid() || url.isEmpty())
        return;
    HttpRequest req(url);
    req.timeoutMs = m_timeoutMs;
    req.cachePolicy = m_cachePolicy;
    req.maxAgeSeconds = m_maxAge;
    // A page served under an image URL must not be served again from the cache as that image.
    req.storeIf = [](const HttpResponse& r) { return !QImage::fromData(r.body).isNull(); };
    HttpClient* client = m_client ? m_client.data() : &HttpClient::shared();
    QPointer<RemoteImageView> self(this);
    m_task = client->send(req, [self](const HttpResponse& r, const Error& e) {
        if (!self)
            return;
        // Cleared before the signals, so a handler that sets a new URL does not cancel a task that
        // has already finished.
        self->m_task = nullptr;
        QImage img;
        // An error or a status of 400 or above counts as failure, even when the body would decode.
        if (!e && r.status < 400)
            img.loadFromData(r.body);
        if (img.isNull()) {
            self->update();
            emit self->imageDidFail(self);
            return;
        }
        self->setImage(img);
        emit self->imageDidLoad(self);
    });
    update();
}

void RemoteImageView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    if (m_radius > 0) {
        QPainterPath clip;
        clip.addRoundedRect(rect(), m_radius, m_radius);
        p.setClipPath(clip);
    }
    const QImage& img = m_loaded ? m_image : m_default;
    if (!img.isNull())
        p.drawImage(rect(), img);
    if (m_spinnerEnabled && isLoading()) {
        p.setPen(QPen(Theme::secondaryText, 3, Qt::SolidLine, Qt::RoundCap));
        // The diameter is at most 24 and at most half the smaller side; a 40 by 30 view gets 15.
        const int d = std::min(24, std::min(width(), height()) / 2);
        // Qt measures arc angles in sixteenths of a degree; this draws a 270-degree open arc.
        p.drawArc(QRect(width() / 2 - d / 2, height() / 2 - d / 2, d, d), 0, 270 * 16);
    }
}

} // namespace zrp::ui
