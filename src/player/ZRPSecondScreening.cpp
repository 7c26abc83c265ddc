/*
 * Follows screens being added and removed through QGuiApplication signals, and can reparent a
 * video widget into a frameless full-screen window on the first non-primary screen. Before the
 * move it saves the widget's parent and geometry so that returnVideo can put it back, and the
 * window deletes itself on close. Removing the screen in use, or going down to a single screen,
 * returns the video on its own, and the destructor does the same.
 */
#include "ZRPSecondScreening.h"

#include <QGuiApplication>
#include <QPalette>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

namespace zrp {

ZRPSecondScreening::ZRPSecondScreening(QObject* parent) : QObject(parent)
{
    connect(qGuiApp, &QGuiApplication::screenAdded, this, [this](QScreen*) { emit screenConnected(); });
    connect(qGuiApp, &QGuiApplication::screenRemoved, this, &ZRPSecondScreening::onScreenRemoved);
}

ZRPSecondScreening::~ZRPSecondScreening()
{
    returnVideo();
}

bool ZRPSecondScreening::isExternalScreenAttached()
{
    return QGuiApplication::screens().size() > 1;
}

QScreen* ZRPSecondScreening::externalScreen()
{
    for (QScreen* s : QGuiApplication::screens())
        if (s != QGuiApplication::primaryScreen())
            return s;
    return nullptr;
}

bool ZRPSecondScreening::showVideoOnExternalScreen(QWidget* video)
{
    QScreen* screen = externalScreen();
    if (!video || !screen)
        return false;
    // Already showing: returning early keeps the saved home, which would otherwise be overwritten
    // with the window as parent.
    if (m_window)
        return true;
    m_video = video;
    m_home = video->parentWidget();
    m_homeGeometry = video->geometry();
    m_screen = screen;

    auto* window = new QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint);
    window->setObjectName(QStringLiteral("ExternalScreenWindow"));
    window->setAttribute(Qt::WA_DeleteOnClose);
    QPalette pal = window->palette();
    pal.setColor(QPalette::Window, Qt::black);
    window->setPalette(pal);
    window->setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    video->setParent(window);
    layout->addWidget(video);
    video->show();
    window->setScreen(screen);
    window->setGeometry(screen->geometry());
    window->showFullScreen();
    m_window = window;
    return true;
}

void ZRPSecondScreening::returnVideo()
{
    if (!m_window)
        return;
    if (m_video) {
        m_video->setParent(m_home);
        m_video->setGeometry(m_homeGeometry);
        m_video->show();
        // Lowered to the bottom of its siblings, so the home's other children stay above it.
        m_video->lower();
    }
    m_window->close();
    m_window = nullptr;
    m_screen = nullptr;
}

void ZRPSecondScreening::onScreenRemoved(QScreen* screen)
{
    // screenDisconnected is emitted for every removal, whether or not the video moved.
    if (screen == m_screen || !isExternalScreenAttached())
        returnVideo();
    emit screenDisconnected();
}

} // namespace zrp
