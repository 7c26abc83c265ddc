/*
 * Runs the location page of the schedule settings, where the user gives a zip code by an on-screen
 * number pad or the device's position and is then taken to the station list for it. loadView
 * builds the page with a hidden pad below its bottom edge. searchByZip slides the pad in,
 * numpadPress edits the five-digit code, and a full code closes the pad and calls
 * searchStationsByZip. A short code on Search shakes the pad instead, through a chain of timer
 * steps. searchByCurrentLocation runs a LocationService whose delegate callbacks either search the
 * located zip or show an alert, and stopLocating ends any such run first.
 */
#include "SettingsViewController.h"

#include "StationsTableViewController.h"
#include "analytics/AnalyticsTracker.h"
#include "core/Clock.h"
#include "schedule/CachedData.h"
#include "ui/ActivityIndicatorView.h"
#include "ui/AlertView.h"
#include "ui/Kit.h"
#include "ui/NavigationController.h"

#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPropertyAnimation>
#include <QPushButton>

using namespace zrp;
using namespace zrp::ui;

namespace {
constexpr int kPadWidth = 300;
constexpr int kPadHeight = 272;
// The pad sits at y 118, the hint's own top, so it covers the hint and both buttons while the zip
// label, which ends at y 106, stays visible.
constexpr int kPadTop = 118; // below the zip label, which stays in sight
constexpr int kShakeDistance = 7;

void pageView(const QString& path)
{
    AnalyticsTracker::sharedInstance()->trackPageview(path);
}
} // namespace

// The pad's panel: raised, rounded, and able to take the keyboard's focus itself.
class SettingsViewController::Pad : public QWidget
{
public:
    using QWidget::QWidget;
};

SettingsViewController::SettingsViewController(QObject* parent) : ViewController(parent)
{
    setTitle(QStringLiteral("Set Location"));
    setContentSizeForViewInPopover(QSize(320, 400));
}

// Stops any location run and a pending shake step, so neither calls back into this object once it
// is gone.
SettingsViewController::~SettingsViewController()
{
    stopLocating();
    if (m_shakeTimer)
        m_shakeTimer->invalidate();
}

QWidget* SettingsViewController::loadView()
{
    auto* v = new QWidget();
    v->setObjectName(QStringLiteral("SettingsPage"));
    v->resize(preferredViewSize());
    v->installEventFilter(this);

    auto* heading = new QLabel(QStringLiteral("Find your local station"), v);
    heading->setFont(Theme::font(17, true));
    heading->setAlignment(Qt::AlignCenter);
    heading->setGeometry(10, 10, 300, 28);

    m_zipLabel = new QLabel(v);
    m_zipLabel->setObjectName(QStringLiteral("ZipLabel"));
    m_zipLabel->setAccessibleName(QStringLiteral("Zip code"));
    m_zipLabel->setAlignment(Qt::AlignCenter);
    m_zipLabel->setFont(Theme::font(30, true));
    m_zipLabel->setStyleSheet(
        QStringLiteral("QLabel { background-color: %1; border: 1px solid %2; border-radius: 5px;"
                       " letter-spacing: 6px; }")
            .arg(Theme::surfaceRaised.name(), Theme::separator.name()));
    m_zipLabel->setGeometry(60, 48, 200, 58);

    m_hint = new QLabel(QStringLiteral("Enter your zip code, or let the app find it from where you are."), v);
    m_hint->setWordWrap(true);
    m_hint->setAlignment(Qt::AlignCenter);
    m_hint->setFont(Theme::font(14));
    m_hint->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::secondaryText.name()));
    m_hint->setGeometry(20, 118, 280, 48);

    m_zipButton = new QPushButton(QStringLiteral("Enter Zip Code"), v);
    m_zipButton->setObjectName(QStringLiteral("ZipButton"));
    m_zipButton->setAccessibleName(m_zipButton->text());
    m_zipButton->setGeometry(40, 184, 240, 48);
    m_zipButton->setCursor(Qt::PointingHandCursor);
    // Each button reaches this controller through a lambda, so the slots need no particular
    // signature.
    connect(m_zipButton, &QPushButton::clicked, this, [this] { searchByZip(); });

    m_locationButton = new QPushButton(QStringLiteral("Use My Location"), v);
    m_locationButton->setObjectName(QStringLiteral("LocationButton"));
    m_locationButton->setAccessibleName(m_locationButton->text());
    m_locationButton->setGeometry(40, 244, 240, 48);
    m_locationButton->setCursor(Qt::PointingHandCursor);
    connect(m_locationButton, &QPushButton::clicked, this, [this] { searchByCurrentLocation(); });

    m_indicator = new ActivityIndicatorView(v);
    m_indicator->setGeometry(130, 304, 60, 60);
    m_indicator->hide();

    auto* pad = new Pad(v);
    m_numpad = pad;
    pad->setObjectName(QStringLiteral("NumberPad"));
    pad->setAccessibleName(QStringLiteral("Number pad"));
    pad->setFocusPolicy(Qt::StrongFocus);
    pad->setAttribute(Qt::WA_StyledBackground, true);
    pad->setStyleSheet(
        QStringLiteral("#NumberPad { background-color: %1; border: 1px solid %2; border-radius: 5px; }"
                       "#NumberPad:focus { border: 2px solid %3; }")
            .arg(Theme::surface.name(), Theme::separator.name(), Theme::accent.name()));
    pad->installEventFilter(this);
    auto* grid = new QGridLayout(pad);
    grid->setContentsMargins(8, 6, 8, 8);
    grid->setSpacing(6);
    auto* close = new QPushButton(QStringLiteral("Done"), pad);
    close->setObjectName(QStringLiteral("CloseNumpad"));
    close->setAccessibleName(QStringLiteral("Close the number pad"));
    close->setMinimumSize(Theme::minimumTouchTarget, 36);
    connect(close, &QPushButton::clicked, this, [this] { closeNumpad(); });
    close->installEventFilter(this);
    grid->addWidget(close, 0, 2);
    // Builds one pad key; its tag is both its "tag" property, read by numpadKey, and the value
    // handed to numpadPress. Tags below 10 get a 22-point font and the others 15 points.
    auto key = [&](int tag, const QString& text, const QString& name, int row, int column) {
        auto* b = new QPushButton(text, pad);
        b->setObjectName(QStringLiteral("NumpadKey%1").arg(tag));
        b->setAccessibleName(name);
        b->setProperty("tag", tag);
        b->setFont(Theme::font(tag < 10 ? 22 : 15, true));
        b->setMinimumSize(Theme::minimumTouchTarget, Theme::minimumTouchTarget);
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        b->setCursor(Qt::PointingHandCursor);
        b->installEventFilter(this);
        connect(b, &QPushButton::clicked, this, [this, tag] { numpadPress(tag); });
        grid->addWidget(b, row, column);
        m_keys << b;
    };
    // Digits 1 to 9 fill rows 1 to 3 like a phone pad, e.g. 5 goes to row 1 + 4/3 = 2, column 4 %
    // 3 = 1. Row 0 holds only Done at column 2.
    for (int d = 1; d <= 9; ++d)
        key(d, QString::number(d), QString::number(d), 1 + (d - 1) / 3, (d - 1) % 3);
    key(kDeleteKey, QStringLiteral("\u232B"), QStringLiteral("Delete"), 4, 0);
    key(0, QStringLiteral("0"), QStringLiteral("0"), 4, 1);
    key(kSearchKey, QStringLiteral("Search"), QStringLiteral("Search"), 4, 2);
    pad->resize(kPadWidth, kPadHeight);
    pad->hide();
    // The pad is hidden and placed below the page, where closeNumpad also leaves it.
    placeNumpad();
    return v;
}

// Finds a pad key by its tag; nullptr when no key has it or before loadView has built the keys.
QPushButton* SettingsViewController::numpadKey(int tag) const
{
    for (QPushButton* b : m_keys)
        if (b->property("tag").toInt() == tag)
            return b;
    return nullptr;
}

// Every appearance resets the title to "Set Location", including after restoreLastUsedSettings had
// set "Change Location".
void SettingsViewController::viewWillAppear(bool)
{
    setTitle(QStringLiteral("Set Location"));
}

void SettingsViewController::viewWillDisappear(bool)
{
    stopLocating();
}

// Centres the pad across its page and moves it by the current shake offset, e.g. a 320-wide page
// gives x = (320 - 300) / 2 = 10, or 17 during a rightward swing. While hidden, its y is the page
// height, just below the bottom edge.
void SettingsViewController::placeNumpad()
{
    if (!m_numpad)
        return;
    const QWidget* page = m_numpad->parentWidget();
    const int x = (page->width() - kPadWidth) / 2;
    m_numpad->move(x + m_shakeOffset, m_numpadShown ? kPadTop : page->height());
}

// Destroys the service after stopping it, so a new run always starts with a fresh one. Each null
// check lets this run before the view exists, as from the destructor.
void SettingsViewController::stopLocating()
{
    if (m_locationService)
        m_locationService->stop();
    m_locationService.reset();
    if (m_indicator)
        m_indicator->stopAnimating();
}

void SettingsViewController::searchByZip()
{
    // view() comes first because the label and pad used below are created by loadView.
    view();
    stopLocating();
    pageView(QStringLiteral("/schedule/find_by_zip"));
    // Each opening shows the stored zip, or an empty label when none is stored, so unsent edits do
    // not survive a close.
    m_zipLabel->setText(CachedData::sharedInstance()->selectedZip().value_or(QString()));
    // The slide runs only when the pad was hidden, so a second touch while it is out just gives it
    // focus again.
    if (!m_numpadShown) {
        m_numpadShown = true;
        m_numpad->show();
        m_numpad->raise();
        const int x = (view()->width() - kPadWidth) / 2;
        auto* slide = new QPropertyAnimation(m_numpad, "pos", m_numpad);
        slide->setDuration(200);
        slide->setStartValue(QPoint(x, view()->height()));
        slide->setEndValue(QPoint(x, kPadTop));
        slide->setEasingCurve(QEasingCurve::OutCubic);
        slide->start(QAbstractAnimation::DeleteWhenStopped);
    }
    m_numpad->setFocus(Qt::OtherFocusReason);
}

void SettingsViewController::closeNumpad()
{
    if (!m_numpadShown)
        return;
    m_numpadShown = false;
    auto* slide = new QPropertyAnimation(m_numpad, "pos", m_numpad);
    slide->setDuration(200);
    slide->setEndValue(QPoint(m_numpad->x(), view()->height()));
    slide->setEasingCurve(QEasingCurve::InCubic);
    QPointer<QWidget> pad(m_numpad);
    // Hides the pad only if it was not reopened while sliding out. The QPointer covers the pad
    // being deleted before the slide ends.
    connect(slide, &QAbstractAnimation::finished, m_numpad, [this, pad] {
        if (pad && !m_numpadShown)
            pad->hide();
    });
    slide->start(QAbstractAnimation::DeleteWhenStopped);
    // Focus goes back to the button that opens the pad.
    m_zipButton->setFocus(Qt::OtherFocusReason);
}

void SettingsViewController::numpadPress(int tag)
{
    view();
    const QString text = m_zipLabel->text();
    // Digits are appended only while the code has at most four characters, so it never exceeds
    // five.
    if (tag >= 0 && tag <= 9) {
        if (text.size() <= 4)
            m_zipLabel->setText(text + QString::number(tag));
    } else if (tag == kSearchKey) {
        // Search sends only a full five-character code. A shorter one shakes the pad, and Search
        // touches during a shake are ignored.
        if (text.size() == 5) {
            closeNumpad();
            searchStationsByZip(text);
        } else if (!m_isAnimating) {
            m_isAnimating = true;
            shakeStep(0);
        }
    } else if (!text.isEmpty()) {
        m_zipLabel->setText(text.chopped(1));
    }
}

// Seven points right, then swings of fourteen points left and back, a swing every 0.03 s.
void SettingsViewController::shakeStep(int step)
{
    // Each step sets the offset to +7 on even steps and -7 on odd ones and schedules the next one.
    // The step after 2 * kShakeSwings ends the shake.
    if (step > 2 * kShakeSwings) {
        shakeEnded();
        return;
    }
    m_shakeOffset = step % 2 == 0 ? kShakeDistance : -kShakeDistance;
    placeNumpad();
    m_shakeTimer = Timer::scheduled(
        kShakeSwingMs, false, [this, step] { shakeStep(step + 1); }, this);
}

// Puts the pad back at its resting x and allows the next shake.
void SettingsViewController::shakeEnded()
{
    m_shakeTimer.reset();
    m_shakeOffset = 0;
    placeNumpad();
    m_isAnimating = false;
}

bool SettingsViewController::eventFilter(QObject* watched, QEvent* event)
{
    // The keyboard works the pad while it is out: digits, Backspace and Enter, Escape to close.
    if (event->type() == QEvent::KeyPress && m_numpadShown) {
        auto* key = static_cast<QKeyEvent*>(event);
        const int k = key->key();
        if (k >= Qt::Key_0 && k <= Qt::Key_9) {
            numpadPress(k - Qt::Key_0);
            return true;
        }
        if (k == Qt::Key_Backspace || k == Qt::Key_Delete) {
            numpadPress(kDeleteKey);
            return true;
        }
        if (k == Qt::Key_Return || k == Qt::Key_Enter) {
            numpadPress(kSearchKey);
            return true;
        }
        if (k == Qt::Key_Escape) {
            closeNumpad();
            return true;
        }
    }
    // A resized page re-centres the pad and keeps it at its shown or hidden height.
    if (event->type() == QEvent::Resize && m_numpad && watched == m_numpad->parentWidget())
        placeNumpad();
    return ViewController::eventFilter(watched, event);
}

void SettingsViewController::searchByCurrentLocation()
{
    view();
    // The pad closes and any earlier run stops, so only one location request is active at a time.
    closeNumpad();
    stopLocating();
    m_locationService = std::make_unique<LocationService>();
    m_locationService->setDelegate(this);
    m_indicator->startAnimating();
    m_locationService->start();
}

void SettingsViewController::locatedZip(const QString& zip)
{
    // The location run ends before the station search, which also stops the indicator.
    stopLocating();
    searchStationsByZip(zip);
}

void SettingsViewController::failedLocatingZip(const QString& reason)
{
    stopLocating();
    auto* alert = new AlertView(QStringLiteral("Error"), reason, QStringLiteral("OK"), {});
    alert->show();
}

// A remembered zip leaves the cache untouched and pushes the list without animation. A new zip
// replaces the stored one and clears the cached station list. Without a navigation controller the
// list is parented to this object, which then owns it.
void SettingsViewController::searchStationsByZip(const QString& zip, bool remembered)
{
    auto* list = new StationsTableViewController();
    if (!remembered) {
        CachedData* cached = CachedData::sharedInstance();
        // A position without a postal code leaves no zip code at all.
        cached->setSelectedZip(zip.isEmpty() ? std::nullopt : std::optional<QString>(zip));
        cached->setAvailableStations({});
    }
    if (NavigationController* nav = navigationController())
        nav->pushViewController(list, !remembered);
    else
        list->setParent(this);
    pageView(QStringLiteral("%1/%2").arg(QStringLiteral("/schedule/channel_list"), zip));
}

void SettingsViewController::restoreLastUsedSettings()
{
    view();
    setTitle(QStringLiteral("Change Location"));
    const std::optional<QString> zip = CachedData::sharedInstance()->selectedZip();
    // A stored non-empty zip goes straight to its station list. Otherwise only the page view that
    // asks for a location is tracked.
    if (zip && !zip->isEmpty()) {
        m_zipLabel->setText(*zip);
        searchStationsByZip(*zip, true);
    } else {
        pageView(QStringLiteral("/schedule/ask_location"));
    }
}
