#include "AlertView.h"

#include "Kit.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QTextLayout>
#include <QVBoxLayout>
#include <QtMath>

namespace zrp::ui {

namespace {
QList<QPointer<AlertView>>& registry()
{
    static QList<QPointer<AlertView>> list;
    return list;
}

constexpr int kBoxWidth = 320;     // the usual alert
constexpr int kWideBoxWidth = 560; // a long text first widens the box, then scrolls
constexpr int kWindowMargin = 24;
constexpr qreal kMostOfWindow = 0.9;
constexpr int kSideMargin = 18;
constexpr int kTopMargin = 18;
constexpr int kBottomMargin = 14;
constexpr int kSpacing = 10;

// Plain text that wraps at word boundaries and, where a word (a long link) is wider than the
// line, anywhere in it: a text is never cut off at the side.
class WrappingLabel : public QLabel
{
public:
    WrappingLabel(const QString& text, QWidget* parent) : QLabel(text, parent)
    {
        setTextFormat(Qt::PlainText); // texts come from services and links: never markup
        setWordWrap(true);
        setAlignment(Qt::AlignCenter);
        QSizePolicy sp(QSizePolicy::Preferred, QSizePolicy::Preferred);
        sp.setHeightForWidth(true);
        setSizePolicy(sp);
    }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return qCeil(layOut(width, nullptr)); }
    QSize sizeHint() const override
    {
        return {kBoxWidth - 2 * kSideMargin, heightForWidth(kBoxWidth - 2 * kSideMargin)};
    }
    QSize minimumSizeHint() const override { return {1, fontMetrics().height()}; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QTextLayout layout;
        const qreal h = layOut(width(), &layout);
        QPainter p(this);
        p.setPen(palette().color(foregroundRole()));
        layout.draw(&p, QPointF(0, std::max<qreal>(0, (height() - h) / 2)));
    }

private:
    qreal layOut(int width, QTextLayout* out) const
    {
        QTextLayout local;
        QTextLayout& layout = out ? *out : local;
        QString t = text();
        t.replace(QLatin1Char('\n'), QChar::LineSeparator);
        layout.setText(t);
        layout.setFont(font());
        QTextOption option(Qt::AlignHCenter);
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        qreal y = 0;
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(std::max(1, width));
            line.setPosition(QPointF(0, y));
            y += line.height();
        }
        layout.endLayout();
        return y;
    }
};

// The dimmed layer over the whole window that holds the alert box. While it is up it is modal
// for the keyboard too: Tab cycles through its buttons, and no key or shortcut reaches what
// lies below.
class AlertOverlay : public QWidget
{
public:
    AlertOverlay(QWidget* window, AlertView* alert) : QWidget(window), m_alert(alert)
    {
        setProperty("zrpOverlay", true);
        setAttribute(Qt::WA_StyledBackground, true);
        // Scoped to the layer itself: an unscoped rule would paint every label and button of the
        // box with the same dim.
        setObjectName(QStringLiteral("AlertView"));
        setStyleSheet(QStringLiteral("#AlertView { background-color: rgba(0, 0, 0, 110); }"));
        setFocusPolicy(Qt::StrongFocus);
        // Follows the window as it is resized (or turned).
        window->installEventFilter(this);
    }

    QWidget* box = nullptr;
    QScrollArea* scroll = nullptr;
    QWidget* texts = nullptr;
    QBoxLayout* buttons = nullptr;
    QList<QPushButton*> buttonWidgets;
    QPointer<QWidget> focusBefore; // where the keys go back to once the alert is gone

    QPushButton* defaultButton() const { return buttonWidgets.isEmpty() ? nullptr : buttonWidgets.last(); }

    // The box takes the width of a usual alert; a text too long for that widens it, and
    // beyond most of the window it scrolls.
    void fit()
    {
        if (QWidget* w = parentWidget())
            setGeometry(w->rect());
        if (!box)
            return;
        const QRect area = rect().adjusted(kWindowMargin, kWindowMargin, -kWindowMargin, -kWindowMargin);
        const int maxHeight = std::max(1, int(height() * kMostOfWindow));
        const int buttonsHeight = buttons->sizeHint().height();
        auto textHeight = [this](int boxWidth) {
            return texts ? texts->heightForWidth(boxWidth - 2 * kSideMargin) : 0;
        };
        auto chrome = [&] { return kTopMargin + kBottomMargin + buttonsHeight + (texts ? kSpacing : 0); };
        int width = std::min(kBoxWidth, std::max(1, area.width()));
        if (chrome() + textHeight(width) > maxHeight)
            width = std::max(width, std::min(kWideBoxWidth, area.width()));
        int textArea = textHeight(width);
        const int height = std::min(chrome() + textArea, std::max(chrome(), maxHeight));
        if (scroll) {
            const bool scrolls = chrome() + textArea > height;
            scroll->setVerticalScrollBarPolicy(scrolls ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
            scroll->setFixedHeight(height - chrome());
        }
        box->setGeometry((this->width() - width) / 2, (this->height() - height) / 2, width, height);
        box->layout()->activate();
        if (scroll && scroll->widget()) {
            // The texts take the viewport's width (less the scroll bar's) and all the height they need.
            const int vw = scroll->viewport()->width();
            scroll->widget()->resize(vw, scroll->widget()->heightForWidth(vw));
        }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == parentWidget() && event->type() == QEvent::Resize)
            fit();
        return false;
    }

    bool event(QEvent* e) override
    {
        switch (e->type()) {
        case QEvent::ParentChange:
        case QEvent::Show:
            fit();
            break;
        case QEvent::ShortcutOverride:
            // Asked before any shortcut of the window fires: the alert keeps every key.
            e->accept();
            return true;
        default:
            break;
        }
        return QWidget::event(e);
    }

    bool focusNextPrevChild(bool next) override
    {
        // Tab goes round the alert's buttons and never leaves it.
        QList<QWidget*> chain;
        for (QPushButton* b : std::as_const(buttonWidgets))
            if (b->isVisible() && b->isEnabled())
                chain << b;
        if (chain.isEmpty())
            return true;
        int i = int(chain.indexOf(QApplication::focusWidget()));
        i = i < 0 ? (next ? 0 : int(chain.size()) - 1)
                  : (i + (next ? 1 : -1) + int(chain.size())) % int(chain.size());
        chain[i]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        return true;
    }

    void keyPressEvent(QKeyEvent* e) override
    {
        if (!m_alert)
            return;
        if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier) {
            if (m_alert->cancelButtonIndex() >= 0)
                m_alert->clickButtonAtIndex(m_alert->cancelButtonIndex());
            return;
        }
        if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
            // Enter presses the button that has the focus; that starts on the default one.
            auto* focused = qobject_cast<QPushButton*>(QApplication::focusWidget());
            const int index = int(buttonWidgets.indexOf(focused));
            m_alert->clickButtonAtIndex(index >= 0 ? index : m_alert->numberOfButtons() - 1);
            return;
        }
        // Nothing else goes past the alert.
        e->accept();
    }
    void keyReleaseEvent(QKeyEvent* e) override { e->accept(); }

private:
    QPointer<AlertView> m_alert;
};

AlertOverlay* topOverlayIn(QWidget* window)
{
    const QList<QPointer<AlertView>>& all = registry();
    for (auto it = all.crbegin(); it != all.crend(); ++it)
        if (*it && (*it)->isVisible() && (*it)->widget()->parentWidget() == window)
            return static_cast<AlertOverlay*>((*it)->widget());
    return nullptr;
}

// While an alert is up, a key meant for anything else in its window goes to the alert instead,
// and no shortcut of that window fires: focus may have been taken by a screen that loaded
// after the alert was shown.
class KeyGuard : public QObject
{
public:
    static KeyGuard* instance()
    {
        static QPointer<KeyGuard> guard;
        if (!guard) {
            guard = new KeyGuard(qApp);
            qApp->installEventFilter(guard);
        }
        return guard;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type t = event->type();
        if (t != QEvent::KeyPress && t != QEvent::KeyRelease && t != QEvent::ShortcutOverride &&
            t != QEvent::Shortcut)
            return false;
        auto* w = qobject_cast<QWidget*>(watched);
        if (!w)
            return false;
        AlertOverlay* top = nullptr;
        for (QWidget* p = w; p && !top; p = p->parentWidget())
            top = topOverlayIn(p);
        if (!top || top == w || top->isAncestorOf(w))
            return false;
        static bool redirecting = false;
        if (redirecting)
            return true; // a handed-over key the alert left alone stops here

        if (t == QEvent::ShortcutOverride || t == QEvent::Shortcut) {
            event->accept(); // taken: the shortcut behind the alert does not fire
            return true;
        }
        // Handed to the alert, where the focus belongs.
        QWidget* target =
            top->focusWidget() && top->isAncestorOf(top->focusWidget()) ? top->focusWidget() : top;
        if (!target->hasFocus()) {
            // Where the keys go back to once the alert is gone: what held them last.
            if (w != w->window() || !top->focusBefore)
                top->focusBefore = w;
            target->setFocus(Qt::OtherFocusReason);
        }
        auto* k = static_cast<QKeyEvent*>(event);
        QKeyEvent copy(k->type(), k->key(), k->modifiers(), k->text(), k->isAutoRepeat(), ushort(k->count()));
        redirecting = true;
        QCoreApplication::sendEvent(target, &copy);
        redirecting = false;
        return true;
    }

private:
    using QObject::QObject;
};
} // namespace

AlertView::AlertView(const QString& title, const QString& message, const QString& cancelButtonTitle,
                     const QStringList& otherButtonTitles, QObject* parent)
    : QObject(parent), m_title(title), m_message(message)
{
    if (!cancelButtonTitle.isEmpty()) {
        m_buttons << cancelButtonTitle;
        m_cancelIndex = 0;
    }
    m_buttons << otherButtonTitles;
}

AlertView::~AlertView()
{
    dropOverlay();
}

void AlertView::dropOverlay()
{
    if (!m_overlay)
        return;
    m_overlay->disconnect(this); // a deliberate drop is not a window going away
    delete m_overlay.data();
}

int AlertView::addButtonWithTitle(const QString& title)
{
    m_buttons << title;
    return int(m_buttons.size()) - 1;
}

QList<AlertView*> AlertView::visibleAlerts()
{
    QList<AlertView*> out;
    for (const auto& a : registry())
        if (a && a->isVisible())
            out << a.data();
    return out;
}

bool AlertView::isVisible() const
{
    return m_overlay && m_overlay->isVisible();
}

void AlertView::build(QWidget* window)
{
    auto* overlay = new AlertOverlay(window, this);
    // A window torn down under an alert takes the alert's widgets with it; an alert that owns
    // itself then has nobody left to dismiss it, so it goes too.
    connect(overlay, &QObject::destroyed, this, [this] {
        if (!parent())
            deleteLater();
    });
    overlay->setAccessibleName(m_title);

    auto* box = new QWidget(overlay);
    box->setObjectName(QStringLiteral("AlertBox"));
    box->setAttribute(Qt::WA_StyledBackground, true);
    box->setStyleSheet(
        QStringLiteral("#AlertBox { background-color: %1; border: 1px solid %2; border-radius: 12px; }")
            .arg(Theme::surfaceRaised.name(), Theme::separator.name()));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(kSideMargin, kTopMargin, kSideMargin, kBottomMargin);
    column->setSpacing(kSpacing);
    overlay->box = box;
    if (!m_title.isEmpty() || !m_message.isEmpty()) {
        // The texts sit in a scroll area that scrolls only when they outgrow most of the window.
        auto* scroll = new QScrollArea(box);
        scroll->setObjectName(QStringLiteral("AlertScroll"));
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setFocusPolicy(Qt::NoFocus);
        scroll->setWidgetResizable(false);
        scroll->setStyleSheet(QStringLiteral("QScrollArea, #AlertTexts { background: transparent; }"));
        scroll->viewport()->setAutoFillBackground(false);
        auto* texts = new QWidget();
        texts->setObjectName(QStringLiteral("AlertTexts"));
        auto* textColumn = new QVBoxLayout(texts);
        textColumn->setContentsMargins(0, 0, 0, 0);
        textColumn->setSpacing(kSpacing);
        if (!m_title.isEmpty()) {
            auto* t = new WrappingLabel(m_title, texts);
            t->setObjectName(QStringLiteral("AlertTitle"));
            t->setFont(Theme::font(17, true));
            textColumn->addWidget(t);
        }
        if (!m_message.isEmpty()) {
            auto* m = new WrappingLabel(m_message, texts);
            m->setObjectName(QStringLiteral("AlertMessage"));
            m->setFont(Theme::font(14));
            m->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::secondaryText.name()));
            textColumn->addWidget(m);
        }
        scroll->setWidget(texts);
        scroll->viewport()->setAutoFillBackground(false);
        texts->setAutoFillBackground(false);
        column->addWidget(scroll);
        overlay->scroll = scroll;
        overlay->texts = texts;
    }
    // Two buttons sit side by side; more stack up.
    QBoxLayout* buttons = m_buttons.size() == 2 ? static_cast<QBoxLayout*>(new QHBoxLayout)
                                                : static_cast<QBoxLayout*>(new QVBoxLayout);
    buttons->setSpacing(8);
    for (int i = 0; i < m_buttons.size(); ++i) {
        auto* b = new QPushButton(m_buttons[i], box);
        b->setObjectName(QStringLiteral("AlertButton%1").arg(i));
        b->setAccessibleName(m_buttons[i]);
        b->setMinimumHeight(Theme::minimumTouchTarget);
        b->setFocusPolicy(Qt::StrongFocus);
        if (i != m_cancelIndex)
            b->setStyleSheet(QStringLiteral("font-weight: bold;"));
        connect(b, &QPushButton::clicked, this, [this, i] { clickButtonAtIndex(i); });
        buttons->addWidget(b);
        overlay->buttonWidgets << b;
    }
    column->addLayout(buttons);
    overlay->buttons = buttons;
    m_overlay = overlay;
    KeyGuard::instance();
}

void AlertView::show()
{
    QWidget* window = mainWindow();
    if (!window)
        window = QApplication::activeWindow();
    if (!window) {
        qWarning("AlertView: no window to show \"%s\" in", qPrintable(m_title));
        // Nobody will dismiss it, so an alert that owns itself goes now.
        if (!parent())
            deleteLater();
        return;
    }
    if (!m_overlay || m_overlay->parentWidget() != window) {
        dropOverlay();
        build(window);
    }
    auto* overlay = static_cast<AlertOverlay*>(m_overlay.data());
    if (!overlay->isVisible()) {
        QWidget* before = QApplication::focusWidget();
        if (before && before->window() == window && before != overlay && !overlay->isAncestorOf(before))
            overlay->focusBefore = before;
    }
    registry().removeAll(nullptr);
    registry().removeAll(QPointer<AlertView>(this));
    registry().append(this);
    overlay->show();
    overlay->raise();
    overlay->fit();
    // The keys start on the default button, where Enter acts.
    if (QPushButton* b = overlay->defaultButton())
        b->setFocus(Qt::OtherFocusReason);
    else
        overlay->setFocus(Qt::OtherFocusReason);
}

void AlertView::dismissWithClickedButtonIndex(int index, bool)
{
    finish(index, false);
}

void AlertView::clickButtonAtIndex(int index)
{
    if (index < 0 || index >= m_buttons.size())
        return;
    finish(index, true);
}

void AlertView::finish(int index, bool clicked)
{
    if (!isVisible())
        return;
    // Hidden before anyone is told, so a handler may show this same alert again at once.
    m_overlay->hide();
    registry().removeAll(QPointer<AlertView>(this));
    // The keys go back to the alert below, or to where they were before this one.
    auto* overlay = static_cast<AlertOverlay*>(m_overlay.data());
    if (AlertOverlay* below = topOverlayIn(overlay->parentWidget())) {
        if (QPushButton* b = below->defaultButton())
            b->setFocus(Qt::OtherFocusReason);
        else
            below->setFocus(Qt::OtherFocusReason);
    } else if (overlay->focusBefore && overlay->focusBefore->isVisible()) {
        overlay->focusBefore->setFocus(Qt::OtherFocusReason);
    }
    overlay->focusBefore = nullptr;
    QPointer<AlertView> self(this);
    if (clicked)
        emit clickedButtonAtIndex(index);
    if (self)
        emit didDismissWithButtonIndex(index);
    if (self && !parent() && !isVisible())
        deleteLater();
}

bool openExternalUrlOrTell(const QUrl& url)
{
    if (openExternalUrl(url))
        return true;
    auto* alert = new AlertView(QStringLiteral("Can't Open Link"),
                                QStringLiteral("ZRP could not open %1").arg(url.toDisplayString()),
                                QStringLiteral("OK"), {});
    alert->show();
    return false;
}

} // namespace zrp::ui
