/*
 * Shows an ad's click-through page in a web panel below a strip that holds a close button. A
 * centred spinner and the network activity indicator show while a load runs. The panel's start,
 * finish and failure signals drive the spinner; a real failure replaces the page with an escaped
 * error page, while a cancellation or the no-content answer only stops the spinner if nothing is
 * loading a turn later. Closing, by the button or by Esc, emits closed() on a later turn of the
 * run loop, and the destructor detaches from the panel and clears the indicator.
 */
#include "ZRPPlayerAdWebView.h"

#include "ZRPPlayerButton.h"
#include "core/RunLoop.h"
#include "ui/ActivityIndicatorView.h"
#include "ui/Kit.h"
#include "web/WebPanel.h"

#include <QKeyEvent>

namespace zrp {

namespace {
// The engine's "no content" answer: nothing to show, but nothing went wrong either.
constexpr int kNoContentCode = 204;
} // namespace

ZRPPlayerAdWebView::ZRPPlayerAdWebView(const QUrl& url, QWidget* parent) : QWidget(parent), m_url(url)
{
    setObjectName(QStringLiteral("ZRPPlayerAdWebView"));
    setAccessibleName(tr("Advertiser page"));
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(QStringLiteral("#ZRPPlayerAdWebView { background-color: %1; }").arg(ui::Theme::surface.name()));

    m_web = new ui::WebPanel(this);
    m_web->setScalesPageToFit(true);
    m_spinner = new ui::ActivityIndicatorView(this);
    m_close = new ZRPPlayerButton(QStringLiteral("CloseAdPageButton"), tr("Close"), this);
    m_close->setImage(QStringLiteral("Close-Modal"));
    m_close->setToolTip(tr("Close (Esc)"));

    connect(m_web, &ui::WebPanel::loadStarted, this, [this] {
        ui::setNetworkActivityIndicatorVisible(true);
        m_spinner->startAnimating();
    });
    connect(m_web, &ui::WebPanel::loadFinished, this, &ZRPPlayerAdWebView::stopSpinner);
    connect(m_web, &ui::WebPanel::loadFailed, this, &ZRPPlayerAdWebView::loadFailed);
    connect(m_close, &QPushButton::clicked, this, [this] {
        // The owner deletes this page, button included: not from inside the button's signal.
        QPointer<ZRPPlayerAdWebView> self(this);
        // The QPointer lets the posted call see that the page was destroyed before it ran, and
        // then emit nothing.
        RunLoop::post([self] {
            if (self)
                emit self->closed();
        });
    });
    m_web->loadUrl(url);
    m_spinner->startAnimating();
}

ZRPPlayerAdWebView::~ZRPPlayerAdWebView()
{
    // m_web is a QPointer and may already be gone. Disconnecting before stopLoading means no
    // signal that the stop emits calls back into this page while it is being destroyed.
    if (m_web) {
        m_web->disconnect(this);
        m_web->stopLoading();
    }
    // Cleared even when no load was running.
    ui::setNetworkActivityIndicatorVisible(false);
}

QString ZRPPlayerAdWebView::errorPage(const QString& description)
{
    return QStringLiteral("<html><center><font size=+5 color='red'>An error occurred:<br>%1</font></center></html>")
        .arg(description.toHtmlEscaped());
}

void ZRPPlayerAdWebView::stopSpinner()
{
    ui::setNetworkActivityIndicatorVisible(false);
    m_spinner->stopAnimating();
}

void ZRPPlayerAdWebView::loadFailed(int code, const QString& description, bool cancelled)
{
    if (cancelled || code == ui::WebPanel::kCancelledErrorCode || code == kNoContentCode) {
        // A load replaced by another is no error; one stopped with nothing after it must not
        // leave the spinner turning.
        QPointer<ZRPPlayerAdWebView> self(this);
        // The check waits one turn of the run loop and leaves the spinner alone if the panel is
        // loading again by then; the QPointer covers the page being destroyed meanwhile.
        RunLoop::post([self] {
            if (self && self->m_web && !self->m_web->isLoading())
                self->stopSpinner();
        });
        return;
    }
    stopSpinner();
    // The spinner stops first, and the error page then replaces whatever the panel showed.
    m_web->loadHtml(errorPage(description));
}

void ZRPPlayerAdWebView::resizeEvent(QResizeEvent*)
{
    // The strip at the top holds the close button and the web panel fills the rest; if
    // minimumTouchTarget were 44, the strip would be 56 px and the panel would start at y 56.
    const int bar = ui::Theme::minimumTouchTarget + 12;
    m_web->setGeometry(0, bar, width(), height() - bar);
    // The button sits 6 px from the right edge and 4 px from the top, raised above the panel it
    // overlaps.
    m_close->move(width() - m_close->width() - 6, 4);
    m_close->raise();
    // Centred on the whole page, not only on the panel.
    m_spinner->move((width() - m_spinner->width()) / 2, (height() - m_spinner->height()) / 2);
}

void ZRPPlayerAdWebView::keyPressEvent(QKeyEvent* e)
{
    if (e->key() == Qt::Key_Escape) {
        // Going through click() gives Esc the same deferred closed() path as the button.
        m_close->click();
        return;
    }
    // Other keys go to QWidget's default handling, which ignores them, so they reach the parent.
    QWidget::keyPressEvent(e);
}

} // namespace zrp
