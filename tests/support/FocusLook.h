#pragma once

// Checks that every control the keyboard can reach inside a screen shows its focus, and that
// the focus looks unlike hover: each control is grabbed plain, hovered and focused.

#include <QCoreApplication>
#include <QImage>
#include <QTest>
#include <QWidget>

namespace zrp::test {

// The focus look of every visible, enabled widget under `root` that takes Tab focus; `checked`
// counts them. Fails the running test at the first control that does not show its focus.
inline void checkFocusLooks(QWidget* root, int* checked)
{
    QWidget* window = root->window();
    auto look = [](QWidget* w) { return w->grab().toImage(); };
    // A window corner outside the control, so that "plain" is not hovered.
    auto away = [window](QWidget* w) {
        const QRect r(w->mapTo(window, QPoint(0, 0)), w->size());
        const QRect inner = window->rect().adjusted(2, 2, -3, -3);
        for (QPoint p : {inner.bottomLeft(), inner.bottomRight(), inner.topLeft(), inner.topRight()})
            if (!r.contains(p))
                return p;
        return QPoint(-10, -10);
    };
    for (QWidget* w : root->findChildren<QWidget*>()) {
        if (!w->isVisible() || !w->isEnabled() || !(w->focusPolicy() & Qt::TabFocus))
            continue;
        const QString name = w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className())
                                                       : w->objectName();
        const QPoint elsewhere = away(w);
        QTest::mouseMove(window, elsewhere);
        window->setFocus();
        QCoreApplication::processEvents();
        QVERIFY2(!w->hasFocus(), qPrintable(name));
        const QImage normal = look(w);
        QTest::mouseMove(w);
        QCoreApplication::processEvents();
        const QImage hovered = look(w);
        QTest::mouseMove(window, elsewhere);
        QCoreApplication::processEvents();
        w->setFocus(Qt::TabFocusReason);
        QCoreApplication::processEvents();
        QVERIFY2(w->hasFocus(), qPrintable(name));
        const QImage focused = look(w);
        QVERIFY2(focused != normal, qPrintable(name + QStringLiteral(": focus does not show")));
        QVERIFY2(focused != hovered, qPrintable(name + QStringLiteral(": focus looks like hover")));
        ++*checked;
    }
}

} // namespace zrp::test
