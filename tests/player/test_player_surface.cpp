// The picture through libmpv's render API in real windows (run under a virtual X server): it
// survives the move into another window, as when the video goes to an external screen and comes
// back, and the fill mode crops the letterbox away. Real time: every wait is bounded.
#include "SandboxServer.h"
#include "ZRPPlayerView.h"
#include "media/MpvPlayer.h"
#include "media/VideoSurface.h"

#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <mpv/client.h>

using namespace zrp;

namespace {

// The share of the top row of the surface's framebuffer that is not black.
double litShareOfTopRow(VideoSurface* surface)
{
    const QImage image = surface->grabFramebuffer();
    if (image.isNull())
        return -1;
    int lit = 0;
    for (int x = 0; x < image.width(); ++x)
        if (qGray(image.pixel(x, 1)) > 24)
            ++lit;
    return double(lit) / image.width();
}

// The picture is what these tests look at: no sound device is probed (the sound servers' client
// libraries keep allocations of their own until the process ends).
void noSound(MpvPlayer& player)
{
    mpv_set_property_string(player.handle(), "ao", "null");
}

// The mean grey of a row of the surface's framebuffer.
int rowGrey(const QImage& image, int y)
{
    qint64 sum = 0;
    for (int x = 0; x < image.width(); ++x)
        sum += qGray(image.pixel(x, y));
    return image.width() ? int(sum / image.width()) : -1;
}

// A 480 x 360 window whose whole area is `view`.
QVBoxLayout* windowHolding(QWidget& window, QWidget* view)
{
    window.resize(480, 360);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    view->setParent(&window);
    layout->addWidget(view);
    view->show();
    window.show();
    return layout;
}

// The player draws into the view's surface and plays `url`; none when no surface can be made.
VideoSurface* playInto(ZRPPlayerView* view, MpvPlayer& player, const QUrl& url)
{
    noSound(player);
    VideoSurface* surface = view->surfaceForPlayer(&player);
    if (!surface)
        return nullptr;
    player.setVideoSurface(surface);
    player.play();
    player.open(url);
    return surface;
}

} // namespace

class TestPlayerSurface : public QObject
{
    Q_OBJECT

    std::unique_ptr<SandboxServer> m_sandbox;

private slots:
    void initTestCase()
    {
        if (!VideoSurface::isSupported())
            QSKIP("no OpenGL here (this test runs under a virtual X server)");
        m_sandbox = std::make_unique<SandboxServer>();
        QString error;
        QVERIFY2(m_sandbox->start(&error), qPrintable(error));
    }

    void cleanupTestCase() { m_sandbox.reset(); }

    // A picture white above and black below shows that way up.
    void pictureIsUpright()
    {
        QTemporaryDir dir;
        QImage picture(480, 360, QImage::Format_RGB32);
        picture.fill(Qt::black);
        for (int y = 0; y < 180; ++y)
            for (int x = 0; x < 480; ++x)
                picture.setPixel(x, y, qRgb(255, 255, 255));
        const QString file = dir.filePath(QStringLiteral("upright.png"));
        QVERIFY(picture.save(file));

        QWidget window;
        auto* view = new ZRPPlayerView;
        windowHolding(window, view);
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        MpvPlayer player;
        VideoSurface* surface = playInto(view, player, QUrl::fromLocalFile(file));
        QVERIFY(surface);
        QTRY_VERIFY_WITH_TIMEOUT(
            surface->framesDrawn() > 0 || player.status() == PlatformPlayer::ItemStatus::Failed, 30000);
        QVERIFY2(player.status() != PlatformPlayer::ItemStatus::Failed, qPrintable(player.error().message()));
        const QImage shown = surface->grabFramebuffer();
        QVERIFY(!shown.isNull());
        const int top = rowGrey(shown, shown.height() / 8);
        const int bottom = rowGrey(shown, shown.height() * 7 / 8);
        QVERIFY2(top > 200 && bottom < 50,
                 qPrintable(QStringLiteral("top %1, bottom %2").arg(top).arg(bottom)));
        player.close();
    }

    void pictureSurvivesMovesBetweenWindowsAndFills()
    {
        // A 4:3 window for a 16:9 picture: letterboxed above and below.
        QWidget home;
        auto* view = new ZRPPlayerView;
        QVBoxLayout* homeLayout = windowHolding(home, view);
        QVERIFY(QTest::qWaitForWindowExposed(&home));
        MpvPlayer player;
        VideoSurface* surface =
            playInto(view, player,
                     QUrl(m_sandbox->baseUrl().toString() + QStringLiteral("/media/hls/engine/master.m3u8")));
        QVERIFY(surface);
        QTRY_VERIFY_WITH_TIMEOUT(
            surface->framesDrawn() > 10 || player.status() == PlatformPlayer::ItemStatus::Failed, 30000);
        QVERIFY2(player.status() != PlatformPlayer::ItemStatus::Failed, qPrintable(player.error().message()));
        QCOMPARE(litShareOfTopRow(surface), 0.0);

        // Into a window of its own, as on an external screen: a new GL context, new frames.
        QWidget external;
        windowHolding(external, view);
        QVERIFY(QTest::qWaitForWindowExposed(&external));
        qint64 before = surface->framesDrawn();
        QTRY_VERIFY_WITH_TIMEOUT(surface->framesDrawn() > before + 10, 15000);
        QVERIFY2(player.status() != PlatformPlayer::ItemStatus::Failed, qPrintable(player.error().message()));

        // Filling the screen, as the external screen's button asks: the picture reaches the
        // top edge.
        view->setFillsFrame(true);
        QTRY_VERIFY_WITH_TIMEOUT(litShareOfTopRow(surface) > 0.5, 10000);
        view->setFillsFrame(false);
        QTRY_VERIFY_WITH_TIMEOUT(litShareOfTopRow(surface) == 0.0, 10000);

        // And back.
        view->setParent(&home);
        homeLayout->addWidget(view);
        view->show();
        before = surface->framesDrawn();
        QTRY_VERIFY_WITH_TIMEOUT(surface->framesDrawn() > before + 10, 15000);
        QVERIFY2(player.status() != PlatformPlayer::ItemStatus::Failed, qPrintable(player.error().message()));
        player.close();
    }
};

QTEST_MAIN(TestPlayerSurface)
#include "test_player_surface.moc"
