/*
 * Shared UI helpers: a link opener limited to web and mail schemes, with a test hook; the spinner
 * painter; the application-wide busy indicator, shown as an override cursor; the main-window
 * registry; and the theme's font and style sheet. Process-wide state is kept in function-local
 * statics: the opener, the activity flag and the window pointer. Each one is reached only through
 * an accessor in an anonymous namespace, and those accessors return references so that setters can
 * assign through them.
 */
#include "Kit.h"

#include <QDesktopServices>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>

namespace zrp::ui {

namespace {
std::function<bool(const QUrl&)>& urlOpener()
{
    // Stays empty unless a test sets it, and while it is empty links go to QDesktopServices.
    static std::function<bool(const QUrl&)> opener;
    return opener;
}
} // namespace

bool openExternalUrl(const QUrl& url)
{
    if (!url.isValid() || url.isEmpty())
        return false;
    // Links come from services: only web pages and mail leave the app, never a local file or
    // another program's scheme.
    const QString scheme = url.scheme().toLower();
    // The scheme is lowercased first, so "HTTPS:" passes the same way as "https:".
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https") &&
        scheme != QLatin1String("mailto")) {
        qWarning("zrp: not opening %s: only web and mail links leave the app", qPrintable(url.toString()));
        return false;
    }
    // A test opener, when one is set, replaces the desktop entirely and its result is returned.
    if (urlOpener())
        return urlOpener()(url);
    return QDesktopServices::openUrl(url);
}

void paintSpinner(QPainter& p, const QPointF& centre, int step)
{
    p.save();
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 12; ++i) {
        // Spoke i is age steps behind the newest one. For step 5: spoke 5 has age 0 and alpha 255,
        // spoke 4 has alpha 237, and spoke 6 has age 11 and alpha 57, the faintest. Adding 12
        // keeps the operand non-negative when i is above step.
        const int age = (step - i + 12) % 12;
        p.save();
        p.translate(centre);
        // Twelve spokes at 30 degrees each make the full circle.
        p.rotate(i * 30.0);
        p.setBrush(QColor(255, 255, 255, 255 - age * 18));
        // Each spoke runs from 16 to 30 units out from the centre, so the spinner is 60 units
        // across.
        p.drawRoundedRect(QRectF(-2.5, -30, 5, 14), 2.5, 2.5);
        p.restore();
    }
    p.restore();
}

namespace {
bool& networkActivity()
{
    static bool visible = false;
    return visible;
}
} // namespace

void setNetworkActivityIndicatorVisible(bool visible)
{
    // A repeated value is ignored, so each override cursor that is pushed is popped exactly once.
    if (networkActivity() == visible)
        return;
    networkActivity() = visible;
    // Without a GUI application only the flag changes and the cursor is left alone.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return;
    if (visible)
        QGuiApplication::setOverrideCursor(Qt::BusyCursor);
    else
        QGuiApplication::restoreOverrideCursor();
}

bool isNetworkActivityIndicatorVisible()
{
    return networkActivity();
}

void setExternalUrlOpenerForTesting(std::function<bool(const QUrl&)> opener)
{
    urlOpener() = std::move(opener);
}

namespace {
QPointer<QWidget>& windowRef()
{
    // A QPointer, so mainWindow returns null once the registered window is destroyed.
    static QPointer<QWidget> w;
    return w;
}
} // namespace

void setMainWindow(QWidget* window)
{
    windowRef() = window;
}

QWidget* mainWindow()
{
    return windowRef().data();
}

QFont Theme::font(qreal points, bool bold)
{
    QFont f(QStringLiteral("DejaVu Sans"));
    // Points are rounded to whole pixels, for example 13.6 becomes 14.
    f.setPixelSize(qRound(points)); // a tablet point is one device-independent pixel
    f.setBold(bold);
    f.setStyleStrategy(QFont::PreferAntialias);
    return f;
}

QString Theme::styleSheet()
{
    // Placeholders %1 to %6 take, in order: text, surfaceRaised, separator, accent, hover and
    // hoverBorder. A focused control loses one pixel of padding for each extra pixel of border, so
    // focus does not change its size.
    return QStringLiteral(
               "QWidget { color: %1; font-family: 'DejaVu Sans'; }"
               "QPushButton { background-color: %2; border: 1px solid %3; border-radius: 5px;"
               " padding: 6px 14px; min-height: 32px; }"
               // Hover brightens the face; the keyboard's focus is a thicker accent ring, so the
               // two never look alike, and it shows on every state, the checked one included.
               "QPushButton:hover { background-color: %5; border-color: %6; }"
               "QPushButton:pressed { background-color: %3; }"
               "QPushButton:checked { background-color: %4; color: #0b0d0e; }"
               "QPushButton:focus { border: 2px solid %4; padding: 5px 13px; }"
               "QPushButton:checked:focus { border: 2px solid %1; }"
               "QLineEdit { background: %2; border: 1px solid %3; border-radius: 5px; padding: 6px; }"
               "QLineEdit:hover { border-color: %6; }"
               "QLineEdit:focus { border: 2px solid %4; padding: 5px; }"
               "#TableView { border: 2px solid transparent; border-radius: 5px; }"
               "#TableView:focus { border-color: %4; }"
               "QScrollBar:vertical { width: 8px; background: transparent; }"
               "QScrollBar::handle:vertical { background: %3; border-radius: 4px; min-height: 30px; }"
               "QScrollBar::add-line, QScrollBar::sub-line { height: 0; width: 0; }"
               "QScrollBar:horizontal { height: 8px; background: transparent; }"
               "QScrollBar::handle:horizontal { background: %3; border-radius: 4px; min-width: 30px; }")
        .arg(text.name(), surfaceRaised.name(), separator.name(), accent.name(), hover.name(),
             hoverBorder.name());
}

QString elided(const QString& text, const QFont& font, int width, Qt::TextElideMode mode)
{
    // A negative width is treated as zero.
    return QFontMetrics(font).elidedText(text, mode, std::max(0, width));
}

} // namespace zrp::ui
