/*
 * Drives the app's UI kit through Qt Test: view-controller lifecycles, navigation, popovers,
 * alerts, action sheets, the loading overlay, table views and remote images. Each test slot runs
 * against a fresh 1024x768 top-level window that init() builds, registers with setMainWindow and
 * shows, and that cleanup() deletes along with every widget a test parented to it. Probe and Rows
 * feed controllers and tables with recorded or fixed data, while pngBytes and a LoopbackServer
 * supply network answers. fullyShown walks a label's ancestors to prove that no text is clipped.
 * Each data-driven slot pairs a _data function, which declares columns and rows, with the slot
 * that fetches them.
 */
#include "LoopbackServer.h"
#include "core/Clock.h"
#include "ui/ActionSheet.h"
#include "ui/AlertView.h"
#include "ui/Kit.h"
#include "ui/LoadingOverlay.h"
#include "ui/NavigationController.h"
#include "ui/PopoverController.h"
#include "ui/RemoteImageView.h"
#include "ui/TableView.h"
#include "net/DownloadCache.h"
#include "net/HttpClient.h"

#include <QApplication>
#include <QBuffer>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace zrp;
using namespace zrp::ui;

namespace {

// Records its lifecycle calls by name.
class Probe : public ViewController
{
public:
    // Sets the title to the name, so a navigation back button that points at this probe shows that
    // name. The log is not owned and must outlive the probe; every test here declares it before
    // the probe.
    Probe(QString name, QStringList* log) : m_name(std::move(name)), m_log(log) { setTitle(m_name); }

protected:
    // Each override appends "name:event", so a test can compare the whole call order as one
    // QStringList, for example {"a:load"} after the first view() call.
    void viewDidLoad() override { *m_log << m_name + ":load"; }
    void viewWillAppear(bool) override { *m_log << m_name + ":willAppear"; }
    void viewDidAppear(bool) override { *m_log << m_name + ":didAppear"; }
    void viewWillDisappear(bool) override { *m_log << m_name + ":willDisappear"; }
    void viewDidDisappear(bool) override { *m_log << m_name + ":didDisappear"; }
    void viewDidUnload() override { *m_log << m_name + ":unload"; }

private:
    QString m_name;
    QStringList* m_log;
};

// A fixed table source. counts holds the row count per section and is public, so a test can change
// it before reloadData. numberOfRowsInSection indexes counts directly, so the table may only ask
// for sections below counts.size().
class Rows : public TableViewDataSource
{
public:
    QList<int> counts{2, 3};
    int numberOfSections(TableView*) override { return int(counts.size()); }
    int numberOfRowsInSection(TableView*, int s) override { return counts[s]; }
    // Builds a new label whose text names its index path; for example, section 1 row 2 reads "row
    // 1.2".
    QWidget* cellForRowAtIndexPath(TableView*, const IndexPath& p) override
    {
        return new QLabel(QStringLiteral("row %1.%2").arg(p.section).arg(p.row));
    }
    // Only section 0 gets a title, and the table test looks for its header label by object name.
    QString titleForHeaderInSection(TableView*, int s) override
    {
        return s == 0 ? QStringLiteral("First") : QString();
    }
};

// Encodes an 8x6 solid red image as PNG in memory. The remote image tests check for the decoded
// size 8x6 to tell this answer apart from the 4x4 default image.
QByteArray pngBytes()
{
    QImage img(8, 6, QImage::Format_RGB32);
    img.fill(Qt::red);
    QByteArray out;
    QBuffer b(&out);
    b.open(QIODevice::WriteOnly);
    img.save(&b, "PNG");
    return out;
}

// Whether all of a text label can be seen: its box holds every wrapped line, and every
// ancestor up to the window shows all of it, or scrolls far enough to.
bool fullyShown(QLabel* label, QWidget* window, QString* why)
{
    // Measures the height the text needs at the label's current content width. The height bound is
    // effectively unlimited, so only wrapping limits the result. TextWrapAnywhere makes an
    // unbroken run, such as a long URL, count as several wrapped lines rather than one over-wide
    // line.
    const int width = label->contentsRect().width();
    const int needed =
        QFontMetrics(label->font())
            .boundingRect(QRect(0, 0, width, 1000000),
                          Qt::AlignHCenter | Qt::TextWordWrap | Qt::TextWrapAnywhere, label->text())
            .height();
    // Allows one pixel of rounding: a 40 px content box passes for text needing 41 px but fails
    // for text needing 42 px.
    if (label->contentsRect().height() + 1 < needed) {
        *why = QStringLiteral("%1: %2 px high, its text needs %3")
                   .arg(label->objectName())
                   .arg(label->height())
                   .arg(needed);
        return false;
    }
    // The widget that must lie within each ancestor: the label, or past a scroll area the area.
    QWidget* subject = label;
    // Climbs from the label's parent up to the window, checking at each level that the current
    // subject lies inside that ancestor's rectangle. If the chain ends without meeting the window,
    // the loop runs out and the label counts as shown.
    for (QWidget* p = label->parentWidget(); p; p = p->parentWidget()) {
        // A widget whose parent is a QScrollArea, and which is that area's viewport, marks a
        // scroll boundary. Clipping at that point is allowed, as long as scrolling can reveal the
        // label.
        auto* scroll = qobject_cast<QScrollArea*>(p->parentWidget());
        if (scroll && scroll->viewport() == p) {
            // Inside a scroll area: its content holds all of the label, no wider than the
            // viewport, and the scroll bar reaches the content's end.
            QWidget* content = scroll->widget();
            const QRect inContent(label->mapTo(content, QPoint(0, 0)), label->size());
            // Three conditions apply. The label must lie inside the scrolled content, and the
            // content must be no wider than the viewport, so no sideways scrolling is needed. The
            // vertical bar must also reach far enough: content 1000 px high in a 600 px viewport
            // needs a maximum of at least 400.
            if (!content->rect().contains(inContent) || content->width() > p->width() ||
                scroll->verticalScrollBar()->maximum() < content->height() - p->height()) {
                *why = QStringLiteral("%1 cannot be scrolled into view").arg(label->objectName());
                return false;
            }
            // From here on, the scroll area itself is what must fit. Setting p to the area makes
            // the next iteration move on to the area's parent, checking the area there.
            subject = scroll;
            p = scroll;
            continue;
        }
        // Maps the subject's origin into this ancestor, giving r as the subject's box in p's
        // coordinates. mapTo works here because p is always an ancestor of subject on this walk.
        const QRect r(subject->mapTo(p, QPoint(0, 0)), subject->size());
        if (!p->rect().contains(r)) {
            *why = QStringLiteral("%1 is cut off by %2 (%3,%4 %5x%6 in %7x%8)")
                       .arg(subject->objectName(), p->objectName())
                       .arg(r.x())
                       .arg(r.y())
                       .arg(r.width())
                       .arg(r.height())
                       .arg(p->width())
                       .arg(p->height());
            return false;
        }
        // Stops at the window; any widgets above it are not checked.
        if (p == window)
            break;
    }
    return true;
}

// Repeats one fixed sentence n times, joined by single spaces, which gives test text of
// predictable length. words(6) is meant to fill a few lines, and words(80) is expected to overflow
// a 768 px window.
QString words(int n)
{
    QStringList out;
    for (int i = 0; i < n; ++i)
        out << QStringLiteral("Tonight's special program begins at eight with a look back at the season.");
    return out.join(QLatin1Char(' '));
}

} // namespace

// Qt Test calls init before and cleanup after every private slot, including each row of a
// data-driven slot.
class TestUi : public QObject
{
    Q_OBJECT

    QWidget* m_window = nullptr;

private slots:
    // Gives each test a fresh, shown 1024x768 window. It waits until the window is exposed, so
    // geometry, mapping and mouse clicks act on a real on-screen window.
    void init()
    {
        m_window = new QWidget;
        m_window->resize(1024, 768);
        // The alert and popover tests check their overlays' geometry against this registered
        // window.
        setMainWindow(m_window);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window));
    }

    void cleanup()
    {
        // Deleting the window also deletes every widget a test created with it as parent, such as
        // anchors and buttons, so none of them carry into the next test.
        delete m_window;
        m_window = nullptr;
        // Resets the shared clock with a null pointer after every test, whether or not that test
        // installed one.
        Clock::setShared(nullptr);
    }

    // The view is built on first access and only once: a second view() returns the same widget,
    // and the log shows a single load. After unloadView, isViewLoaded turns false and
    // viewDidUnload is the last entry logged.
    void viewIsBuiltLazilyAndUnloads()
    {
        QStringList log;
        Probe p(QStringLiteral("a"), &log);
        QVERIFY(!p.isViewLoaded());
        QWidget* v = p.view();
        QCOMPARE(p.view(), v);
        QCOMPARE(log, QStringList{"a:load"});
        // The size expected of a view that has never been placed in a container.
        QCOMPARE(v->size(), QSize(768, 948));
        p.unloadView();
        QVERIFY(!p.isViewLoaded());
        QCOMPARE(log.last(), QStringLiteral("a:unload"));
    }

    // Pushing and popping must drive both controllers' lifecycle callbacks in a fixed, interleaved
    // order, and the root can never be popped.
    void navigationStackDrivesLifecycleInOrder()
    {
        QStringList log;
        auto* root = new Probe(QStringLiteral("root"), &log);
        NavigationController nav(root);
        nav.view()->setParent(m_window);
        nav.view()->show();
        // Calling willAppear and didAppear by hand stands in for a parent presenting the
        // controller; the root's callbacks follow from them.
        nav.willAppear(false);
        nav.didAppear(false);
        QCOMPARE(log, (QStringList{"root:load", "root:willAppear", "root:didAppear"}));
        QVERIFY(!nav.backButton()->isVisible());

        log.clear();
        auto* child = new Probe(QStringLiteral("child"), &log);
        nav.pushViewController(child, true);
        // The test fixes this order: the child's willAppear comes before its load, and both
        // did-calls come after both will-calls.
        QCOMPARE(log, (QStringList{"root:willDisappear", "child:willAppear", "child:load",
                                   "root:didDisappear", "child:didAppear"}));
        QCOMPARE(nav.topViewController(), child);
        QCOMPARE(child->navigationController(), &nav);
        QVERIFY(nav.backButton()->isVisible());
        QCOMPARE(nav.backButton()->text(), QStringLiteral("root")); // the previous screen's title

        log.clear();
        // The QPointer turns null when the child is deleted, so the test can observe the deferred
        // deletion without touching a freed object.
        QPointer<ViewController> gone(child);
        QTest::mouseClick(nav.backButton(), Qt::LeftButton); // the user's way back
        QCOMPARE(log, (QStringList{"child:willDisappear", "root:willAppear", "child:didDisappear",
                                   "root:didAppear"}));
        // Only the root is left on the stack after the pop.
        QCOMPARE(nav.viewControllers().size(), 1);
        QTRY_VERIFY(gone.isNull());                               // deleted on a later turn
        QVERIFY(nav.popViewControllerAnimated(false) == nullptr); // never pops the root
    }

    // Each row names one way to end the popover, whether it should close (dismissed), and whether
    // didDismissPopover fires (told). Closing by code closes the popover without emitting the
    // signal.
    void popoverDismissal_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("dismissed");
        QTest::addColumn<bool>("told");
        QTest::newRow("touch outside") << "outside" << true << true;
        QTest::newRow("touch on passthrough view") << "passthrough" << false << false;
        QTest::newRow("touch inside") << "inside" << false << false;
        QTest::newRow("escape key") << "escape" << true << true;
        QTest::newRow("by code") << "code" << true << false;
    }

    void popoverDismissal()
    {
        QFETCH(QString, how);
        QFETCH(bool, dismissed);
        QFETCH(bool, told);
        // The anchor sits near the window's top right, at x 900 to 959 and y 60 to 103. The test
        // expects the popover to be placed below it, pointing up.
        auto* anchor = new QPushButton(QStringLiteral("Fav"), m_window);
        anchor->setGeometry(900, 60, 60, 44);
        // bar is registered as a passthrough view. elsewhere is an ordinary widget outside the
        // popover, used for the outside touch.
        auto* bar = new QPushButton(QStringLiteral("Bar"), m_window);
        bar->setGeometry(10, 60, 80, 44);
        auto* elsewhere = new QPushButton(QStringLiteral("Else"), m_window);
        elsewhere->setGeometry(10, 600, 80, 44);
        m_window->show();

        QStringList log;
        Probe content(QStringLiteral("pop"), &log);
        content.setContentSizeForViewInPopover(QSize(320, 400));
        PopoverController pop(&content);
        pop.setPassthroughViews({bar});
        // Counts only the dismissals that are reported, then compares that count with told below.
        QSignalSpy userDismissed(&pop, &PopoverController::didDismissPopover);
        pop.presentPopoverFromRect(anchor->rect(), anchor, PopoverController::ArrowAny, true);
        QVERIFY(pop.isPopoverVisible());
        // Here too the content's willAppear comes before its load, with didAppear last.
        QCOMPARE(log, (QStringList{"pop:willAppear", "pop:load", "pop:didAppear"}));
        // Below the anchor, inside the window, arrow pointing up at it.
        QCOMPARE(pop.arrowDirection(), PopoverController::ArrowUp);
        QVERIFY(m_window->rect().contains(pop.frame()->geometry()));
        // QRect::bottom() is top + height - 1, so the frame may start on row 103, the anchor's
        // last row, or on any row below it.
        QVERIFY(pop.frame()->geometry().top() >= anchor->geometry().bottom());

        int elseClicks = 0;
        // Counts clicks that reach the button under the touch; an outside touch must be consumed
        // by the popover.
        connect(elsewhere, &QPushButton::clicked, this, [&] { ++elseClicks; });
        if (how == "outside")
            QTest::mouseClick(elsewhere, Qt::LeftButton);
        else if (how == "passthrough")
            QTest::mouseClick(bar, Qt::LeftButton);
        else if (how == "inside")
            QTest::mouseClick(content.view(), Qt::LeftButton);
        else if (how == "escape")
            QTest::keyClick(pop.frame(), Qt::Key_Escape);
        else
            pop.dismissPopoverAnimated(true);
        // The row decides the outcome. For example, the escape row expects the popover closed and
        // one signal, while the code row expects it closed with no signal.
        QCOMPARE(!pop.isPopoverVisible(), dismissed);
        QCOMPARE(userDismissed.count(), told ? 1 : 0);
        QCOMPARE(elseClicks, 0); // the touch that dismisses does not reach what is under it
        // On dismissal, the content's last two lifecycle entries are its disappear pair, in order.
        if (dismissed)
            QCOMPARE(log.mid(log.size() - 2), (QStringList{"pop:willDisappear", "pop:didDisappear"}));
    }

    // The cancel title takes index 0 and Retry takes index 1, which is also the suffix of Retry's
    // widget object name.
    void alertButtonsTagAndKeys()
    {
        auto* alert = new AlertView(QStringLiteral("Connection Issue"), QStringLiteral("Couldn't connect"),
                                    QStringLiteral("Cancel"), {QStringLiteral("Retry")});
        alert->setTag(2);
        // Guarded because this alert has no parent and is expected to delete itself after
        // dismissal.
        QPointer<AlertView> guard(alert);
        QSignalSpy clicked(alert, &AlertView::clickedButtonAtIndex);
        QSignalSpy dismissed(alert, &AlertView::didDismissWithButtonIndex);
        alert->show();
        // visibleAlerts must hold exactly this alert while it is shown, and must be empty after
        // the click.
        QCOMPARE(AlertView::visibleAlerts(), QList<AlertView*>{alert});
        QCOMPARE(alert->tag(), 2);
        QCOMPARE(alert->buttonTitleAtIndex(0), QStringLiteral("Cancel"));
        QCOMPARE(alert->cancelButtonIndex(), 0);
        // The buttons are real widgets a finger (or a test) can press.
        auto* retry = alert->widget()->findChild<QPushButton*>(QStringLiteral("AlertButton1"));
        QVERIFY(retry);
        QCOMPARE(retry->text(), QStringLiteral("Retry"));
        // Each button must be at least Theme::minimumTouchTarget tall.
        QVERIFY(retry->height() >= Theme::minimumTouchTarget);
        QTest::mouseClick(retry, Qt::LeftButton);
        QCOMPARE(clicked.count(), 1);
        // The first signal argument is the button index. Pressing Retry reports 1 to both
        // clickedButtonAtIndex and didDismissWithButtonIndex.
        QCOMPARE(clicked.at(0).at(0).toInt(), 1);
        QCOMPARE(dismissed.at(0).at(0).toInt(), 1);
        QVERIFY(AlertView::visibleAlerts().isEmpty());
        QTRY_VERIFY(guard.isNull()); // parentless alerts clean up after themselves

        // Escape is the cancel button, Enter the last one.
        AlertView keys(QStringLiteral("T"), QString(), QStringLiteral("Cancel"), {QStringLiteral("OK")},
                       this);
        QSignalSpy keyClicks(&keys, &AlertView::clickedButtonAtIndex);
        // The first key dismisses the alert, so it is shown again before the second key. Escape
        // must report index 0, and Return the last index, 1.
        keys.show();
        QTest::keyClick(keys.widget(), Qt::Key_Escape);
        keys.show();
        QTest::keyClick(keys.widget(), Qt::Key_Return);
        QCOMPARE(keyClicks.count(), 2);
        QCOMPARE(keyClicks.at(0).at(0).toInt(), 0);
        QCOMPARE(keyClicks.at(1).at(0).toInt(), 1);
    }

    // Titles and messages that carry HTML must show as literal text. Each label's format must be
    // PlainText, and the title label's text must equal the raw string, tags included.
    void alertTextsAreNeverMarkup()
    {
        // Texts come from push messages, survey answers and links typed anywhere.
        const QString title = QStringLiteral("<b>Tonight</b>");
        const QString message = QStringLiteral("<img src=\"file:///etc/passwd\"> & more");
        AlertView alert(title, message, QStringLiteral("OK"), {}, this);
        alert.show();
        for (const char* name : {"AlertTitle", "AlertMessage"}) {
            auto* label = alert.widget()->findChild<QLabel*>(QString::fromLatin1(name));
            QVERIFY(label);
            QCOMPARE(label->textFormat(), Qt::PlainText);
        }
        QCOMPARE(alert.widget()->findChild<QLabel*>(QStringLiteral("AlertTitle"))->text(), title);
        alert.dismissWithClickedButtonIndex(0, false);
    }

    // Dismissal by code reports the dismissal but no click. Showing the alert again from a
    // clickedButtonAtIndex handler must leave it visible and listed once.
    void alertDismissedByCodeAndShownAgainFromItsHandler()
    {
        AlertView alert(QStringLiteral("Again"), QString(), QStringLiteral("Cancel"),
                        {QStringLiteral("Retry")}, this);
        QSignalSpy clicked(&alert, &AlertView::clickedButtonAtIndex);
        QSignalSpy dismissed(&alert, &AlertView::didDismissWithButtonIndex);
        alert.show();
        // -1 names no button, so clickedButtonAtIndex stays silent while didDismissWithButtonIndex
        // still fires once.
        alert.dismissWithClickedButtonIndex(-1, false);
        QCOMPARE(clicked.count(), 0);
        QCOMPARE(dismissed.count(), 1);
        QVERIFY(!alert.isVisible());

        // A "Retry" that is still offline shows the same alert again from its handler.
        connect(&alert, &AlertView::clickedButtonAtIndex, this, [&](int i) {
            if (i == 1)
                alert.show();
        });
        alert.show();
        // clickButtonAtIndex presses a button by its index. Index 1 triggers the handler above,
        // which shows the alert again.
        alert.clickButtonAtIndex(1);
        QVERIFY(alert.isVisible());
        // The alert is listed once, not once per show() call.
        QCOMPARE(AlertView::visibleAlerts(), QList<AlertView*>{&alert});
        // Index 0 does not match the handler's condition, so this press closes the alert for good.
        alert.clickButtonAtIndex(0);
        QVERIFY(!alert.isVisible());
    }

    // The box grows with its wrapped text up to most of the window and scrolls beyond; nothing
    // is cut off, not even a link with no place to break.
    void alertTextIsNeverClipped_data()
    {
        // window is the size given to the test window, and scrolls says whether the message area
        // must show its vertical scroll bar.
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QSize>("window");
        QTest::addColumn<bool>("scrolls");
        // A title with an explicit line break, tested at two window sizes.
        const QString failure =
            QStringLiteral("There is a problem connecting to ZRP. \nPlease try again after a bit.");
        // A message with a 300-character run of one letter inside a URL. It has no space to break
        // at, so it can only fit the box if the text wraps anywhere.
        const QString link = QStringLiteral("ZRP could not open https://www.example.org/") +
                             QString(300, QLatin1Char('a')) + QStringLiteral("?campaign=spring");
        QTest::newRow("two-line failure title") << failure << QString() << QSize(1024, 768) << false;
        QTest::newRow("two-line failure title, large") << failure << QString() << QSize(1600, 1200) << false;
        QTest::newRow("long link error")
            << QStringLiteral("Can't Open Link") << link << QSize(1024, 768) << false;
        QTest::newRow("push message, a few lines")
            << QStringLiteral("Tonight on ZRP") << words(6) << QSize(1024, 768) << false;
        QTest::newRow("push message longer than the window")
            << QStringLiteral("Tonight on ZRP") << words(80) << QSize(1024, 768) << true;
        QTest::newRow("push message longer than a large window")
            << QStringLiteral("Tonight on ZRP") << words(120) << QSize(1600, 1200) << true;
        // Both texts are long at once, and each label must still be fully showable.
        QTest::newRow("long title and long message") << words(8) << words(60) << QSize(1024, 768) << true;
    }

    void alertTextIsNeverClipped()
    {
        QFETCH(QString, title);
        QFETCH(QString, message);
        QFETCH(QSize, window);
        QFETCH(bool, scrolls);
        // Applies Theme::styleSheet() to the window, so the labels are measured with the themed
        // styling in effect.
        m_window->setStyleSheet(Theme::styleSheet());
        m_window->resize(window);
        AlertView alert(title, message, QStringLiteral("Cancel"), {QStringLiteral("Retry")}, this);
        alert.show();
        auto* box = alert.widget()->findChild<QWidget*>(QStringLiteral("AlertBox"));
        QVERIFY(box);
        // The box's rectangle in window coordinates must lie fully inside the window.
        const QRect boxInWindow(box->mapTo(m_window, QPoint(0, 0)), box->size());
        QVERIFY2(m_window->rect().contains(boxInWindow), "the box leaves the window");
        // Caps the box at 90% of the window height, with a pixel of slack. For a height of 768 the
        // limit is 691.2 + 1, so a 692 px box passes and a 693 px box fails.
        QVERIFY(box->height() <= window.height() * 0.9 + 1);
        const auto labels = alert.widget()->findChildren<QLabel*>();
        // Rows without a message expect only the title label; every label found is then checked
        // with fullyShown.
        QCOMPARE(labels.size(), message.isEmpty() ? 1 : 2);
        for (QLabel* label : labels) {
            QString why;
            QVERIFY2(fullyShown(label, m_window, &why), qPrintable(why));
        }
        auto* scroll = alert.widget()->findChild<QScrollArea*>();
        // Requires the scroll bar exactly when the row says so. With no scroll area at all, the
        // left side is false.
        QCOMPARE(scroll && scroll->verticalScrollBar()->isVisible(), scrolls);
        // The buttons are never pushed out.
        for (QPushButton* b : alert.widget()->findChildren<QPushButton*>())
            QVERIFY(box->rect().contains(QRect(b->mapTo(box, QPoint(0, 0)), b->size())));
        // Index -1 closes the alert without reporting a click.
        alert.dismissWithClickedButtonIndex(-1, false);
    }

    // While an alert is up, keys go to it and to nothing behind it, even when a screen below
    // took the focus after the alert came up.
    void alertKeepsTheKeys_data()
    {
        // Keys and modifiers are stored as ints and cast back in the slot. pressed is the index
        // expected in clickedButtonAtIndex.
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("focusBehind");
        QTest::addColumn<int>("pressed"); // the alert's button pressed, -1 for none
        // Every key is tried twice: once with focus where the alert put it, and once after a
        // button behind the alert has taken focus.
        for (const bool behind : {false, true}) {
            const char* where = behind ? "focus behind" : "focus in alert";
            QTest::addRow("Escape, %s", where) << int(Qt::Key_Escape) << 0 << behind << 0;
            QTest::addRow("Enter, %s", where) << int(Qt::Key_Return) << 0 << behind << 1;
            QTest::addRow("a letter, %s", where) << int(Qt::Key_X) << 0 << behind << -1;
            // Alt+1 and Ctrl+F match shortcuts the test installs on the window, and the alert must
            // swallow both.
            QTest::addRow("shortcut, %s", where) << int(Qt::Key_1) << int(Qt::AltModifier) << behind << -1;
            QTest::addRow("shortcut with Ctrl, %s", where)
                << int(Qt::Key_F) << int(Qt::ControlModifier) << behind << -1;
        }
        // Space presses the focused button: the alert's, never the one behind.
        QTest::addRow("Space, focus behind") << int(Qt::Key_Space) << 0 << true << 1;
    }

    void alertKeepsTheKeys()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(bool, focusBehind);
        QFETCH(int, pressed);
        // Focus and key delivery act on the active window, so the test waits for activation before
        // placing focus.
        m_window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_window));
        auto* edit = new QLineEdit(m_window);
        edit->setGeometry(10, 10, 200, 40);
        auto* behind = new QPushButton(QStringLiteral("Behind"), m_window);
        behind->setGeometry(10, 60, 100, 44);
        edit->show();
        behind->show();
        int behindClicks = 0;
        connect(behind, &QPushButton::clicked, this, [&] { ++behindClicks; });
        int shortcuts = 0;
        // Both window-wide shortcuts feed one tally, which must stay zero.
        for (const char* keys : {"Alt+1", "Ctrl+F"}) {
            auto* sc = new QShortcut(QKeySequence(QString::fromLatin1(keys)), m_window);
            connect(sc, &QShortcut::activated, this, [&] { ++shortcuts; });
        }
        // The edit holds focus before the alert appears, so the test can check that focus returns
        // to it afterwards.
        edit->setFocus();

        AlertView alert(QStringLiteral("Connection Issue"), QStringLiteral("Couldn't connect"),
                        QStringLiteral("Cancel"), {QStringLiteral("Retry")}, this);
        QSignalSpy clicked(&alert, &AlertView::clickedButtonAtIndex);
        alert.show();
        if (focusBehind)
            behind->setFocus(); // a screen that loaded after the alert took the focus
        // Keys go to whatever holds focus after show() and after the optional steal: either the
        // alert's focused widget or the button behind it.
        QWidget* target = QApplication::focusWidget();
        QVERIFY(target);
        QTest::keyClick(target, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(shortcuts, 0);
        QCOMPARE(behindClicks, 0);
        // A letter must not reach the line edit either, so the edit stays empty.
        QVERIFY(edit->text().isEmpty());
        // When a key presses nothing, the alert stays up and is closed by code; otherwise the
        // expected button has already closed it.
        if (pressed < 0) {
            QCOMPARE(clicked.count(), 0);
            QVERIFY(alert.isVisible());
            alert.dismissWithClickedButtonIndex(-1, false);
        } else {
            QCOMPARE(clicked.count(), 1);
            QCOMPARE(clicked.at(0).at(0).toInt(), pressed);
            QVERIFY(!alert.isVisible());
        }
        // Gone, the alert hands the keys back.
        QCOMPARE(QApplication::focusWidget(), focusBehind ? static_cast<QWidget*>(behind) : edit);
    }

    // Tab goes round the alert's buttons only, starting on the default one.
    void alertTabStaysInside()
    {
        m_window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_window));
        auto* behind = new QPushButton(QStringLiteral("Behind"), m_window);
        behind->setGeometry(10, 60, 100, 44);
        behind->show();
        behind->setFocus();
        // There are three buttons: the cancel title at index 0, then the two others at 1 and 2.
        // The last one, index 2, is expected to hold focus first.
        AlertView alert(QStringLiteral("Rate ZRP"), QStringLiteral("Would you mind?"),
                        QStringLiteral("No, Thanks"),
                        {QStringLiteral("Rate ZRP"), QStringLiteral("Remind Me Later")}, this);
        alert.show();
        // Looks up button i by its object name, AlertButton<i>.
        auto button = [&](int i) {
            return alert.widget()->findChild<QPushButton*>(QStringLiteral("AlertButton%1").arg(i));
        };
        QCOMPARE(QApplication::focusWidget(), button(2));
        QList<QWidget*> forward;
        // Four Tabs from button 2 wrap round to 0, 1, 2 and then 0 again, and never reach the
        // button behind.
        for (int i = 0; i < 4; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            forward << QApplication::focusWidget();
        }
        QCOMPARE(forward, (QList<QWidget*>{button(0), button(1), button(2), button(0)}));
        // Backtab from button 0 wraps back to button 2.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget(), button(2));
        // Enter presses the focused button.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        // Two Tabs from button 2 land on button 1 (2, then 0, then 1), so Return must report index
        // 1.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QSignalSpy clicked(&alert, &AlertView::clickedButtonAtIndex);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QCOMPARE(clicked.count(), 1);
        QCOMPARE(clicked.at(0).at(0).toInt(), 1);
        // Dismissal returns focus to the widget that held it before the alert.
        QCOMPARE(QApplication::focusWidget(), behind);
    }

    // A resize is the desktop's turn of the tablet: the dimmed layer covers the new window and
    // a popover keeps pointing at its button, wherever the layout moved it.
    void overlaysFollowTheWindow_data()
    {
        // Each row resizes the window from the 1200x900 starting size to this size.
        QTest::addColumn<QSize>("size");
        QTest::newRow("larger") << QSize(1400, 1000);
        QTest::newRow("back to the smallest") << QSize(1024, 768);
        QTest::newRow("narrower than the first") << QSize(900, 700);
    }

    void overlaysFollowTheWindow()
    {
        QFETCH(QSize, size);
        // Every row starts from 1200x900, so each row's size is a real change.
        m_window->resize(1200, 900);
        // A top-aligned horizontal layout with a leading stretch keeps the anchor at the window's
        // top right, so resizing the window moves it.
        auto* bar = new QHBoxLayout(m_window);
        bar->setAlignment(Qt::AlignTop);
        bar->addStretch(1);
        auto* anchor = new QPushButton(QStringLiteral("Favorites"), m_window);
        anchor->setFixedSize(100, 44);
        bar->addWidget(anchor);
        QCoreApplication::processEvents(); // laid out
        QStringList log;
        Probe content(QStringLiteral("pop"), &log);
        content.setContentSizeForViewInPopover(QSize(320, 400));
        PopoverController pop(&content);
        pop.presentPopoverFromRect(anchor->rect(), anchor, PopoverController::ArrowAny, true);
        AlertView alert(QStringLiteral("Any"), QString(), QStringLiteral("OK"), {}, this);
        alert.show();

        // Resizes after both overlays are up. Events are then processed, so the layout and the
        // overlays catch up before anything is measured.
        m_window->resize(size);
        QCoreApplication::processEvents();
        QCOMPARE(m_window->size(), size);
        // The alert's widget must cover the whole window at its new size.
        QCOMPARE(alert.widget()->geometry(), m_window->rect());
        auto* box = alert.widget()->findChild<QWidget*>(QStringLiteral("AlertBox"));
        // The box must be centred within a pixel on each axis, to allow for integer halving; at
        // 900x700 the centre must be 450±1 by 350±1.
        QVERIFY(qAbs(box->geometry().center().x() - size.width() / 2) <= 1);
        QVERIFY(qAbs(box->geometry().center().y() - size.height() / 2) <= 1);

        QVERIFY(pop.isPopoverVisible());
        // The anchor's current rectangle in window coordinates, taken after the layout has moved
        // it.
        const QRect a(anchor->mapTo(m_window, QPoint(0, 0)), anchor->size());
        const QRect f = pop.frame()->geometry();
        QVERIFY2(m_window->rect().contains(f), "the popover leaves the window");
        QCOMPARE(pop.arrowDirection(), PopoverController::ArrowUp);
        QVERIFY2(f.top() >= a.bottom(),
                 qPrintable(QStringLiteral("frame top %1, button bottom %2").arg(f.top()).arg(a.bottom())));
        // The anchor's centre x must fall within the frame's horizontal span, where an upward
        // arrow can point at it.
        QVERIFY2(f.left() <= a.center().x() && a.center().x() <= f.right(), "the arrow misses its button");
        alert.dismissWithClickedButtonIndex(-1, false);
        // Deleting the layout does not delete the anchor, which stays a child of the window and is
        // deleted with it in cleanup.
        delete bar;
    }

    // A touch outside an action sheet counts as pressing its cancel button, which has no button
    // widget in the sheet.
    void actionSheetTouchOutsideIsCancel()
    {
        auto* anchor = new QPushButton(QStringLiteral("Share"), m_window);
        anchor->setGeometry(400, 300, 80, 44);
        auto* elsewhere = new QPushButton(QStringLiteral("Else"), m_window);
        elsewhere->setGeometry(10, 700, 80, 44);
        ActionSheet sheet(QStringLiteral("Share"), this);
        // addButtonWithTitle returns each new button's index. That index is used both in the
        // signal and in the ActionSheetButton<index> object names.
        const int mail = sheet.addButtonWithTitle(QStringLiteral("Email"));
        const int cancel = sheet.addButtonWithTitle(QStringLiteral("Cancel"));
        sheet.setCancelButtonIndex(cancel);
        QSignalSpy clicked(&sheet, &ActionSheet::clickedButtonAtIndex);
        sheet.showFromRect(anchor->rect(), anchor, true);
        QVERIFY(sheet.isVisible());
        QCOMPARE(ActionSheet::visibleSheets(), QList<ActionSheet*>{&sheet});
        // No widget named after the cancel index exists in the sheet.
        QVERIFY(!sheet.widget()->findChild<QPushButton*>(QStringLiteral("ActionSheetButton%1").arg(cancel)));
        QTest::mouseClick(elsewhere, Qt::LeftButton);
        QVERIFY(!sheet.isVisible());
        QCOMPARE(clicked.count(), 1);
        // The outside touch is reported as a click on the cancel index.
        QCOMPARE(clicked.at(0).at(0).toInt(), cancel);

        // Shown again, a tap on Email reports Email's index and leaves the list of visible sheets
        // empty.
        sheet.showFromRect(anchor->rect(), anchor, true);
        auto* b = sheet.widget()->findChild<QPushButton*>(QStringLiteral("ActionSheetButton%1").arg(mail));
        QVERIFY(b);
        QTest::mouseClick(b, Qt::LeftButton);
        QCOMPARE(clicked.count(), 2);
        QCOMPARE(clicked.at(1).at(0).toInt(), mail);
        QVERIFY(ActionSheet::visibleSheets().isEmpty());
    }

    void loadingOverlayCentredAndSpinsOnTheClock()
    {
        // With the virtual clock in scope, the test expects the spinner to move only when
        // clock.advance is called.
        VirtualClock clock;
        VirtualClock::Scope scope(clock);
        LoadingOverlay overlay(m_window);
        QCOMPARE(overlay.size(), QSize(200, 200));
        QCOMPARE(overlay.labelText(), QStringLiteral("Loading"));
        overlay.show(true);
        QVERIFY(overlay.isShowing());
        // The overlay stays centred on the window, both when first shown and after the window
        // grows.
        QCOMPARE(overlay.geometry().center(), m_window->rect().center());
        m_window->resize(1200, 900);
        QCoreApplication::processEvents();
        QCOMPARE(overlay.geometry().center(), m_window->rect().center());
        const int step = overlay.spinnerStep();
        // Advancing 240 units at an expected one step per 80 moves the spinner three of its twelve
        // positions, wrapping round; from step 10, the expected step is 1.
        clock.advance(80 * 3);
        QCOMPARE(overlay.spinnerStep(), (step + 3) % 12);
        overlay.hide(true);
        QVERIFY(!overlay.isShowing());
        // Hiding the overlay must leave no timers waiting on the virtual clock.
        QCOMPARE(clock.pendingTimerCount(), 0);
    }

    void tableSectionsTapsAndKeys()
    {
        Rows rows;
        TableView table(m_window);
        table.setGeometry(0, 0, 400, 600);
        table.setDataSource(&rows);
        table.reloadData();
        table.show();
        // counts {2, 3} give two sections, the second with three rows.
        QCOMPARE(table.numberOfSections(), 2);
        QCOMPARE(table.numberOfRowsInSection(1), 3);
        // Section 0 has a title, so a header label exists.
        QVERIFY(table.findChild<QLabel*>(QStringLiteral("TableSectionHeader")));
        QSignalSpy selected(&table, &TableView::didSelectRowAtIndexPath);
        // Tapping the cell for section 1 row 2 reports that index path.
        QTest::mouseClick(table.cellForRowAtIndexPath({1, 2}), Qt::LeftButton);
        QCOMPARE(selected.count(), 1);
        QCOMPARE(selected.at(0).at(0).value<IndexPath>(), (IndexPath{1, 2}));

        // Keyboard: up twice crosses into the first section, Enter chooses.
        table.setFocus();
        // Starting from the tapped row {1, 2}, three Up presses step to {1, 1}, then {1, 0}, then
        // across to {0, 1}, the last row of section 0.
        QTest::keyClick(&table, Qt::Key_Up);
        QTest::keyClick(&table, Qt::Key_Up);
        QTest::keyClick(&table, Qt::Key_Up);
        QCOMPARE(table.selectedIndexPath(), (IndexPath{0, 1}));
        // Return chooses the selected row and reports it the same way a tap does.
        QTest::keyClick(&table, Qt::Key_Return);
        QCOMPARE(selected.count(), 2);
        QCOMPARE(selected.at(1).at(0).value<IndexPath>(), (IndexPath{0, 1}));

        // After a reload with a single one-row section, the old selection {0, 1} no longer exists,
        // and the table must report none.
        rows.counts = {1};
        table.reloadData();
        QCOMPARE(table.numberOfSections(), 1);
        QVERIFY(!table.hasSelection());
    }

    // The view shows the default image until a load decodes. It keeps that image on a 404 or a
    // non-image body, and abandons a load when it is given a new URL.
    void remoteImageLoadsKeepsDefaultOnErrorsAndCancels()
    {
        test::LoopbackServer server;
        // Server routes: a valid PNG, a 404 with an HTML body, a 200 whose body is not an image,
        // and one answer held back until releaseHeld.
        server.on("/ok.png", test::LoopbackServer::Answer(200, pngBytes()));
        server.on("/missing.png", test::LoopbackServer::Answer(404, "<html>not here</html>"));
        server.on("/page.png", test::LoopbackServer::Answer(200, "<html>a page, not an image</html>"));
        test::LoopbackServer::Answer held(200, pngBytes());
        held.hold = true;
        server.on("/slow.png", held);

        QImage fallback(4, 4, QImage::Format_RGB32);
        fallback.fill(Qt::blue);
        RemoteImageView view(m_window);
        view.setDefaultImage(fallback);
        // The user info set here must come back unchanged from userInfo().
        view.setUserInfo(QStringLiteral("WZRP"));
        QSignalSpy loaded(&view, &RemoteImageView::imageDidLoad);
        QSignalSpy failed(&view, &RemoteImageView::imageDidFail);

        view.setImageURL(server.url(QStringLiteral("/ok.png")));
        // Loading starts at once on setImageURL, but the answer arrives through the event loop, so
        // QTRY polls for it.
        QVERIFY(view.isLoading());
        QTRY_COMPARE(loaded.count(), 1);
        QVERIFY(view.hasLoadedImage());
        QCOMPARE(view.image().size(), QSize(8, 6));
        QCOMPARE(view.userInfo().toString(), QStringLiteral("WZRP"));

        for (const char* path : {"/missing.png", "/page.png"}) {
            // Counts failures per path, so each URL must add exactly one failure.
            const int before = int(failed.count());
            view.setImageURL(server.url(QString::fromLatin1(path)));
            QVERIFY(!view.hasLoadedImage()); // the default shows while loading
            QTRY_COMPARE(int(failed.count()), before + 1);
            QVERIFY(!view.hasLoadedImage());
        }

        // A new URL cancels the load in progress: the old answer never lands.
        view.setImageURL(server.url(QStringLiteral("/slow.png")));
        // Waits until the held request has reached the server before cancelling, so the cancel
        // hits a load that is still in flight.
        QTRY_COMPARE(server.requestCount("/slow.png"), 1);
        // An empty URL stops the current load.
        view.setImageURL(QUrl());
        QVERIFY(!view.isLoading());
        server.releaseHeld();
        // Once the held answer has gone out, a later image from the same server loads; the old
        // answer, sent first, would have landed by then.
        QTRY_COMPARE(server.activeCount(), 0);
        view.setImageURL(server.url(QStringLiteral("/ok.png")));
        QTRY_COMPARE(loaded.count(), 2);
        QCOMPARE(view.image().size(), QSize(8, 6));
        // Clearing the URL also drops the loaded image.
        view.setImageURL(QUrl());
        QVERIFY(!view.hasLoadedImage());
    }

    // Only an answer that decodes goes into the download cache: a page served as an image would
    // otherwise come back from the cache as a failure until it expires.
    void remoteImageStoresOnlyImages()
    {
        test::LoopbackServer server;
        server.on("/ok.png", test::LoopbackServer::Answer(200, pngBytes()));
        server.on("/page.png", test::LoopbackServer::Answer(200, "<html>a page, not an image</html>"));
        // The cache lives in a temporary directory that exists only for this test.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        DownloadCache cache(dir.filePath(QStringLiteral("http-cache")));
        HttpClient client;
        client.setCache(&cache);

        RemoteImageView view(m_window);
        // Routes the view's requests through this client, and so through its on-disk cache.
        view.setHttpClient(&client);
        view.setCachePolicy(CachePolicy::UseCache, 3600);
        QSignalSpy loaded(&view, &RemoteImageView::imageDidLoad);
        QSignalSpy failed(&view, &RemoteImageView::imageDidFail);

        view.setImageURL(server.url(QStringLiteral("/page.png")));
        QTRY_COMPARE(failed.count(), 1);
        // The HTML answered with status 200 must not be stored, even though the request succeeded.
        QVERIFY(!cache.lookup(server.url(QStringLiteral("/page.png"))).has_value());
        view.setImageURL(server.url(QStringLiteral("/ok.png")));
        QTRY_COMPARE(loaded.count(), 1);
        // The decoded PNG is stored under its URL.
        QVERIFY(cache.lookup(server.url(QStringLiteral("/ok.png"))).has_value());
    }
};

// Builds the application object and runs every test slot. The moc include supplies the meta-object
// code for TestUi, which is declared with Q_OBJECT in this source file.
QTEST_MAIN(TestUi)
#include "test_ui.moc"
