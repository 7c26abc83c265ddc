#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>

class QScreen;
class QWidget;

namespace zrp {

// Output to an external screen: it follows screens being connected and disconnected, and moves
// the video into a window of its own on the external screen, and back.
class ZRPSecondScreening : public QObject
{
    Q_OBJECT
public:
    explicit ZRPSecondScreening(QObject* parent = nullptr);
    ~ZRPSecondScreening() override;

    // More than one screen is connected.
    static bool isExternalScreenAttached();
    // The screen the video goes to: the first one that is not the primary screen.
    static QScreen* externalScreen();

    // Moves `video` into a full-screen window on the external screen; false when none is there.
    bool showVideoOnExternalScreen(QWidget* video);
    // Puts the video back where it was.
    void returnVideo();
    bool isShowingVideo() const { return !m_window.isNull(); }
    QWidget* externalWindow() const { return m_window; }

signals:
    void screenConnected();
    void screenDisconnected();

private:
    void onScreenRemoved(QScreen* screen);

    QPointer<QWidget> m_window;
    QPointer<QWidget> m_video;
    QPointer<QWidget> m_home;
    QRect m_homeGeometry;
    QPointer<QScreen> m_screen;
};

} // namespace zrp
