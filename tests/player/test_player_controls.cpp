/*
 * Drives the playback control rack (ZRPPlayBackController) through its public calls and real
 * widget clicks, and checks both what it shows and what it asks of its delegate. Each test gets a
 * fresh 1024x768 host widget with the rack filling it, its controls shown, and a RecordingDelegate
 * whose call list is cleared after setup, so each test sees only the calls it causes itself. A
 * FakeReachability is installed as the shared reachability for the whole run and removed at the
 * end. The two caption tests instead build a whole ZRPVideoPlayerViewController over SimPlayer and
 * a VirtualClock, so media loads only when the clock is advanced.
 */
#include "ZRPCCView.h"
#include "ZRPCustomUISlider.h"
#include "ZRPPlayBackController.h"
#include "ZRPPlaybackControlView.h"
#include "ZRPPlayerButton.h"
#include "ZRPVideoPlayer.h"
#include "ZRPVideoPlayerViewController.h"
#include "ZRPVideoPositionView.h"
#include "ZRPVolumeExpanderView.h"
#include "core/Clock.h"
#include "media/SimPlayer.h"
#include "net/Reachability.h"

#include <QApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QtTest>
#include <cmath>

using namespace zrp;

namespace {

// What the rack asked of its owner, in order.
class RecordingDelegate final : public ZRPPlayBackControllerDelegate
{
public:
    // Each entry is the method name followed by its arguments formatted by QString::arg, so
    // booleans read 1 or 0 and doubles print in short form, e.g. "seekToTime 125" or
    // "changeFullScreenDisplay 1 1".
    QStringList calls;
    void startToSeek() override { calls << QStringLiteral("startToSeek"); }
    void seekToTime(double s) override { calls << QStringLiteral("seekToTime %1").arg(s); }
    void endSeekToTime(double s) override { calls << QStringLiteral("endSeekToTime %1").arg(s); }
    void setCCEnabled(bool on) override { calls << QStringLiteral("setCCEnabled %1").arg(on); }
    void pauseVideo() override { calls << QStringLiteral("pauseVideo"); }
    void playVideo() override { calls << QStringLiteral("playVideo"); }
    void userDidStopPlayer() override { calls << QStringLiteral("userDidStopPlayer"); }
    void changeFullScreenDisplay(bool on, bool animated) override
    {
        calls << QStringLiteral("changeFullScreenDisplay %1 %2").arg(on).arg(animated);
    }
    void userIsDraggingVolumeSlider(bool on) override { calls << QStringLiteral("dragVolume %1").arg(on); }
};

} // namespace

// Each slot runs between init and cleanup, so no rack, host or recorded call carries over from one
// test to the next.
class TestPlayerControls : public QObject
{
    Q_OBJECT

    std::unique_ptr<ZRPPlayBackController> m_rack;
    // The rack is reset before the host in cleanup, so it never outlives the widget it was
    // constructed on.
    std::unique_ptr<QWidget> m_host;
    RecordingDelegate m_delegate;
    // Registered as the shared reachability in initTestCase and unregistered in cleanupTestCase;
    // as a member it outlives every test that can reach it.
    FakeReachability m_network;

private slots:
    void initTestCase() { Reachability::setShared(&m_network); }
    void cleanupTestCase() { Reachability::setShared(nullptr); }

    void init()
    {
        m_host = std::make_unique<QWidget>();
        m_host->resize(1024, 768);
        // The rack is given the host's whole rect as its frame.
        m_rack = std::make_unique<ZRPPlayBackController>(m_host->rect(), m_host.get());
        m_rack->setDelegate(&m_delegate);
        m_rack->setControlsHidden(false);
        m_host->show();
        // Cleared last, so calls made during construction and setDelegate do not count;
        // buttonsAndFullScreen compares the entire list.
        m_delegate.calls.clear();
    }

    void cleanup()
    {
        m_rack.reset();
        m_host.reset();
    }

    // Remaining time always starts with a minus. Minutes are padded to two characters with a space
    // until an hour is reached, and from 3600 s an hours field is added in front: 3725 s = 1 h 2
    // min 5 s gives "- 1:02:05", and 36000 s gives "-10:00:00".
    void formatTime_data()
    {
        QTest::addColumn<int>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("59") << 59 << "- 0:59";
        QTest::newRow("600") << 600 << "-10:00";
        QTest::newRow("3599") << 3599 << "-59:59";
        QTest::newRow("3600") << 3600 << "- 1:00:00";
        QTest::newRow("3725") << 3725 << "- 1:02:05";
        QTest::newRow("0") << 0 << "- 0:00";
        QTest::newRow("ten hours") << 36000 << "-10:00:00";
    }
    void formatTime()
    {
        QFETCH(int, seconds);
        QFETCH(QString, text);
        QCOMPARE(ZRPPlayBackController::formatTime(seconds), text);
    }

    // A drag on the real scrubber: the bubble, the remaining time and the seek requests.
    void scrubbingShowsTheBubbleAndSeeks()
    {
        // A 300 s duration makes fractions map to seconds as fraction × 300.
        m_rack->videoDurationChanged(300);
        ZRPCustomUISlider* scrubber = m_rack->view()->scrubber();
        ZRPVideoPositionView* bubble = m_rack->view()->positionView();
        QVERIFY(bubble->isHidden());

        // The press lands on the thumb position for 10 % of the track, and the press alone puts
        // the rack into scrubbing.
        const QPoint start(scrubber->thumbCentreX(0.1), scrubber->height() / 2);
        QTest::mousePress(scrubber, Qt::LeftButton, {}, start);
        QVERIFY(m_rack->isScrubbing());
        // 125/300 of the track is 125 s. The bubble shows " 2:05", with no minus, and the label
        // shows the 175 s left as "- 2:55".
        m_rack->scrubbing(125.0 / 300.0);
        QCOMPARE(bubble->text(), QStringLiteral(" 2:05"));
        QVERIFY(bubble->isVisible());
        QCOMPARE(m_rack->view()->remainingTimeLabel()->text(), QStringLiteral("- 2:55"));

        const QPoint end(scrubber->thumbCentreX(0.5), scrubber->height() / 2);
        // Releasing at half the track ends the seek near 0.5 × 300 = 150 s. The check allows one
        // second because the thumb position is in whole pixels.
        QTest::mouseMove(scrubber, end);
        QTest::mouseRelease(scrubber, Qt::LeftButton, {}, end);
        QVERIFY(!m_rack->isScrubbing());
        QVERIFY(bubble->isHidden());
        QCOMPARE(m_delegate.calls.first(), QStringLiteral("startToSeek"));
        // This entry comes from the explicit scrubbing call above, not from the mouse move.
        QVERIFY(m_delegate.calls.contains(QStringLiteral("seekToTime 125")));
        const QString last = m_delegate.calls.last();
        QVERIFY2(last.startsWith(QStringLiteral("endSeekToTime ")), qPrintable(last));
        QVERIFY(std::abs(last.section(QLatin1Char(' '), 1).toDouble() - 150) < 1);
    }

    void positionAndRemainingTime()
    {
        ZRPCustomUISlider* scrubber = m_rack->view()->scrubber();
        // Not yet known: the scrubber stays at the start whatever the position says.
        m_rack->currentPlaybackTimeChanged(100);
        QCOMPARE(scrubber->fraction(), 0.0);

        m_rack->videoDurationChanged(3000);
        // 3000 − 275.4 = 2724.6 s, which the label shows as 2725 s, "-45:25", so the remainder is
        // rounded up rather than truncated.
        m_rack->currentPlaybackTimeChanged(275.4);
        QCOMPARE(m_rack->view()->remainingTimeLabel()->text(), QStringLiteral("-45:25"));
        QVERIFY(std::abs(scrubber->fraction() - 275.4 / 3000) < 1e-3);
        // A NaN position puts the thumb back at the start instead of leaving it where it was.
        m_rack->updateScrubberPosition(std::nan(""));
        QCOMPARE(scrubber->fraction(), 0.0);

        // While the viewer drags, the playing position does not move the thumb.
        m_rack->startScrubbing();
        m_rack->scrubbing(0.5);
        // The test moves the thumb itself, as the viewer's drag would.
        scrubber->setFraction(0.5);
        m_rack->currentPlaybackTimeChanged(600);
        // 600 of 3000 would be 0.2, but the thumb keeps the dragged 0.5 while scrubbing.
        QCOMPARE(scrubber->fraction(), 0.5);
        m_rack->stopScrubbing();
    }

    void adMarks()
    {
        // The markers are kept until a duration arrives. Once it does, 600 and 1300 of 3000 become
        // marks at 0.2 and about 0.433, and the marker at 0 gives no mark.
        m_rack->setAdMarkers({0, 600, 1300});
        QVERIFY(m_rack->view()->scrubber()->adMarks().isEmpty()); // no duration yet
        m_rack->videoDurationChanged(3000);
        const QList<double> marks = m_rack->view()->scrubber()->adMarks();
        QCOMPARE(marks.size(), 2);
        QCOMPARE(marks.at(0), 0.2);
        QVERIFY(std::abs(marks.at(1) - 1300.0 / 3000.0) < 1e-9);
    }

    void stateChangesDuringADragKeepTheButtons()
    {
        ZRPPlaybackControlView* v = m_rack->view();
        // Playing shows pause and hides play.
        m_rack->playbackStateChanged(ZRPPlaybackStatePlaying);
        QVERIFY(v->pauseButton()->isVisible() && v->playButton()->isHidden());
        m_rack->startScrubbing();
        // A state change that arrives while scrubbing leaves the buttons as the drag found them.
        m_rack->playbackStateChanged(ZRPPlaybackStatePaused);
        QVERIFY(v->pauseButton()->isVisible() && v->playButton()->isHidden());
        m_rack->stopScrubbing();
        // The seeking state leaves the buttons alone even after the drag has ended. Only the later
        // paused state swaps them.
        m_rack->playbackStateChanged(ZRPPlaybackStateSeeking); // changes nothing
        QVERIFY(v->pauseButton()->isVisible());
        m_rack->playbackStateChanged(ZRPPlaybackStatePaused);
        QVERIFY(v->playButton()->isVisible() && v->pauseButton()->isHidden());
    }

    void buttonsAndFullScreen()
    {
        ZRPPlaybackControlView* v = m_rack->view();
        v->playButton()->click();
        v->doneButton()->click();
        // The full screen click asks for full screen with animation. Its icon switches to the exit
        // image straight away, before fullScreenChanged confirms anything.
        v->fullScreenButton()->click();
        QCOMPARE(m_delegate.calls,
                 (QStringList{QStringLiteral("playVideo"), QStringLiteral("userDidStopPlayer"),
                              QStringLiteral("changeFullScreenDisplay 1 1")}));
        QCOMPARE(v->fullScreenButton()->image(), QStringLiteral("fullscreen_exit"));
        m_rack->fullScreenChanged(false);
        QCOMPARE(v->fullScreenButton()->image(), QStringLiteral("fullscreen_enter"));
    }

    // The icon chosen depends on the level. Exactly 0 is silent, anything below 0.5 shows one bar,
    // and 0.5 itself already shows two, so 0.49 and 0.5 sit either side of the boundary.
    void volumeIcons_data()
    {
        QTest::addColumn<double>("volume");
        QTest::addColumn<QString>("image");
        QTest::newRow("silent") << 0.0 << "volume_zero";
        QTest::newRow("low") << 0.49 << "volume_one";
        QTest::newRow("half") << 0.5 << "volume_two";
    }
    void volumeIcons()
    {
        QFETCH(double, volume);
        QFETCH(QString, image);
        m_rack->volumeChanged(volume);
        QCOMPARE(m_rack->view()->volumeView()->button()->image(), image);
    }

    // Dragging the volume slider is reported when it starts and stops, not on every move.
    void volumeDragging()
    {
        ZRPVolumeExpanderView* volume = m_rack->view()->volumeView();
        // The volume button toggles the slider panel open and closed.
        volume->button()->click();
        QVERIFY(volume->isExpanded());
        QSlider* slider = volume->slider();
        // Pressing and releasing the slider each give one report. The position changes in between
        // add none, as the filtered list shows.
        slider->setSliderDown(true);
        slider->setSliderPosition(30);
        slider->setSliderPosition(20);
        slider->setSliderDown(false);
        QCOMPARE(m_delegate.calls.filter(QStringLiteral("dragVolume")),
                 (QStringList{QStringLiteral("dragVolume 1"), QStringLiteral("dragVolume 0")}));
        // Slider position 20 falls in the one-bar icon range.
        QCOMPARE(volume->button()->image(), QStringLiteral("volume_one"));
        volume->button()->click();
        QVERIFY(!volume->isExpanded());
        // It slides away rather than vanishing: on screen until the slide ends.
        QVERIFY(volume->panel()->isVisible());
        // The slide is allowed up to five seconds to finish.
        QTRY_VERIFY_WITH_TIMEOUT(volume->panel()->isHidden(), 5000);
    }

    // The menu on the real screen: " English" turns captions on in the engine.
    void englishTurnsCaptionsOnInTheEngine()
    {
        VirtualClock clock;
        // The scope makes this clock the one in use until the test ends, so time moves only
        // through advance.
        VirtualClock::Scope scope(clock);
        // SimPlayer stands in for the media engine. setMedia ties this URL to a 600 s stream with
        // one English caption option.
        SimPlayer::install();
        const QUrl url(QStringLiteral("http://media.test/captioned.m3u8"));
        SimMedia media;
        media.duration = 600;
        media.mediaType = MediaTrackVideo | MediaTrackAudio | MediaTrackClosedCaptions;
        media.legibleOptions = {{QStringLiteral("English"), QStringLiteral("en"), QStringLiteral("sbtl")}};
        SimPlayer::setMedia(url, media);
        {
            // The inner block destroys the screen before SimPlayer is uninstalled and its media
            // cleared.
            ZRPVideoPlayerViewController screen(QRect(0, 0, 1024, 768));
            screen.view()->show();
            QSignalSpy choices(&screen, &ZRPVideoPlayerViewController::captionChoiceChanged);
            screen.setVideoPlayerItem(ZRPVideoItem::videoPlayerItemWithVideoURL(url.toString()));
            // Advancing 100 lets the simulated item load and report its caption track.
            clock.advance(100);
            ZRPCCView* cc = screen.playBackController()->view()->ccView();
            // A caption track makes the menu available, but captions start off.
            QVERIFY(cc->isOffered());
            QCOMPARE(cc->state(), false);
            QVERIFY(!screen.playbackData()->isCCEnabled());

            // The controls must be on screen before the caption button can be clicked.
            screen.setControlsHidden(false, false);
            cc->button()->click();
            QVERIFY(cc->isMenuOpen());
            // Option 0 is " Off" and the languages follow from index 1, each label with a leading
            // space.
            QCOMPARE(cc->optionButton(1)->text(), QStringLiteral(" English"));
            cc->optionButton(1)->click();
            QVERIFY(!cc->isMenuOpen());
            QVERIFY(screen.playbackData()->isCCEnabled());
            QCOMPARE(cc->button()->image(), QStringLiteral("cc_on"));
            // captionChoiceChanged fires once per viewer choice, and its first argument is the new
            // enabled flag.
            QCOMPARE(choices.size(), 1);
            QCOMPARE(choices.at(0).at(0).toBool(), true);

            cc->button()->click();
            QCOMPARE(cc->optionButton(0)->text(), QStringLiteral(" Off"));
            cc->optionButton(0)->click();
            QVERIFY(!screen.playbackData()->isCCEnabled());
            QCOMPARE(choices.size(), 2);

            // On a casting device the menu is withdrawn, and comes back after it.
            screen.playBackController()->airPlayActiveChanged(true);
            // airPlayActiveChanged(true) withdraws the caption menu, and false offers it again.
            QVERIFY(!cc->isOffered());
            screen.playBackController()->airPlayActiveChanged(false);
            QVERIFY(cc->isOffered());
        }
        SimPlayer::uninstall();
        SimPlayer::clearMedia();
    }

    // A choice applied by the controller survives the stream's captions becoming known.
    void appliedChoiceSurvivesTheTracks()
    {
        VirtualClock clock;
        VirtualClock::Scope scope(clock);
        SimPlayer::install();
        const QUrl url(QStringLiteral("http://media.test/remembered.m3u8"));
        SimMedia media;
        media.mediaType = MediaTrackVideo | MediaTrackAudio | MediaTrackClosedCaptions;
        media.legibleOptions = {{QStringLiteral("English"), QStringLiteral("en"), QStringLiteral("sbtl")}};
        SimPlayer::setMedia(url, media);
        {
            ZRPVideoPlayerViewController screen(QRect(0, 0, 1024, 768));
            QSignalSpy choices(&screen, &ZRPVideoPlayerViewController::captionChoiceChanged);
            // Captions are switched on before any item is set, so the choice is waiting when the
            // tracks become known after the clock advances.
            screen.setCCEnabled(true);
            screen.setVideoPlayerItem(ZRPVideoItem::videoPlayerItemWithVideoURL(url.toString()));
            clock.advance(100);
            QVERIFY(screen.playbackData()->isCCEnabled());
            QCOMPARE(screen.playBackController()->view()->ccView()->state(), true);
            // A programmatic setCCEnabled does not emit captionChoiceChanged, which here reports
            // only the viewer's choices.
            QVERIFY(choices.isEmpty()); // not the viewer's choice
        }
        SimPlayer::uninstall();
        SimPlayer::clearMedia();
    }
};

QTEST_MAIN(TestPlayerControls)
#include "test_player_controls.moc"
