/*
 * Captions control: a button that opens a small menu of Off and English options and reports the
 * choice. The menu is a child of menuParent, not of this view, so it can be placed anywhere over
 * that widget; placeMenu puts it right-aligned just above the button. setState keeps the checked
 * option, the button image and its accessible name in step, and setOffered shows or hides the
 * whole control. chooseOption ties a pick to setState, to closing the menu and to the optionChosen
 * signal.
 */
#include "ZRPCCView.h"

#include "ZRPPlayerButton.h"
#include "ui/Kit.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace zrp {

ZRPCCView::ZRPCCView(QWidget* parent, QWidget* menuParent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ZRPCCView"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_button = new ZRPPlayerButton(QStringLiteral("CaptionsButton"), tr("Captions"), this);
    m_button->setImage(QStringLiteral("cc_off"));
    layout->addWidget(m_button);
    connect(m_button, &QPushButton::clicked, this, &ZRPCCView::toggleMenu);

    // Parenting the menu outside this view keeps its size free of the button's layout. With a null
    // menuParent the menu has no parent, and placeMenu then does nothing.
    m_menu = new QWidget(menuParent);
    m_menu->setObjectName(QStringLiteral("CaptionsMenu"));
    m_menu->setAccessibleName(tr("Captions menu"));
    m_menu->setAttribute(Qt::WA_StyledBackground, true);
    m_menu->setStyleSheet(QStringLiteral(
                              "#CaptionsMenu { background-color: %1; border: 1px solid %2; border-radius: %3px; }"
                              "QPushButton { color: %4; background: transparent; border: none; text-align: left;"
                              " padding: 0 14px; border-radius: %3px; min-height: 44px; }"
                              "QPushButton:hover { background-color: %5; }"
                              "QPushButton:focus { border: 2px solid %6; }"
                              "QPushButton:checked { color: %6; font-weight: bold; }")
                              .arg(ui::Theme::surfaceRaised.name(), ui::Theme::hoverBorder.name())
                              .arg(ui::Theme::cornerRadius)
                              .arg(ui::Theme::text.name(), ui::Theme::hover.name(), ui::Theme::accent.name()));
    auto* menuLayout = new QVBoxLayout(m_menu);
    menuLayout->setContentsMargins(4, 4, 4, 4);
    menuLayout->setSpacing(2);
    const QStringList titles = optionTitles();
    for (int i = 0; i < titles.size(); ++i) {
        auto* option = new QPushButton(titles.at(i), m_menu);
        option->setObjectName(QStringLiteral("CaptionsOption%1").arg(i));
        option->setAccessibleName(tr("Captions %1").arg(titles.at(i).trimmed()));
        option->setCheckable(true);
        // Checkable, auto-exclusive buttons under one parent act like radio buttons: checking one
        // unchecks the other.
        option->setAutoExclusive(true);
        option->setFocusPolicy(Qt::TabFocus);
        option->setFont(ui::Theme::font(15));
        option->setMinimumWidth(150);
        option->setCursor(Qt::PointingHandCursor);
        // The index is captured by value. Index 0 means off, and any other index means on.
        connect(option, &QPushButton::clicked, this, [this, i] { chooseOption(i); });
        menuLayout->addWidget(option);
        m_options << option;
    }
    m_menu->adjustSize();
    m_menu->hide();
    // setState needs both options built and checks Off here. setOffered(false) then hides the
    // control until captions are offered.
    setState(false);
    setOffered(false);
}

ZRPCCView::~ZRPCCView()
{
    // The menu belongs to menuParent, so deleting this view's children would not reach it; it is
    // deleted here.
    delete m_menu.data();
}

QStringList ZRPCCView::optionTitles()
{
    // The leading space is part of the shown title; the accessible names trim it.
    return {QStringLiteral(" Off"), QStringLiteral(" English")};
}

void ZRPCCView::setOffered(bool offered)
{
    m_offered = offered;
    setVisible(offered);
    if (!offered)
        closeMenu();
}

void ZRPCCView::setState(bool enabled)
{
    m_state = enabled;
    m_options.at(enabled ? 1 : 0)->setChecked(true);
    m_button->setImage(enabled ? QStringLiteral("cc_on") : QStringLiteral("cc_off"));
    m_button->setAccessibleName(enabled ? tr("Captions: English") : tr("Captions: Off"));
}

QPushButton* ZRPCCView::optionButton(int index) const
{
    // QList::value returns nullptr for an index out of range.
    return m_options.value(index);
}

void ZRPCCView::placeMenu()
{
    QWidget* parent = m_menu->parentWidget();
    if (!parent)
        return;
    m_menu->adjustSize();
    const QPoint buttonTopRight = m_button->mapTo(parent, QPoint(m_button->width(), 0));
    int x = buttonTopRight.x() - m_menu->width();
    // The right edges align first, then x is kept 4 px inside the parent. The max stops the upper
    // bound falling below 4 when the menu is wider than the parent. Example: with a parent 400
    // wide, a menu 160 wide and 100 high, and the button's top-right at (380, 300), x is 220,
    // which lies in [4, 236], and y is 300 − 100 − 6 = 194. A button top-right at x 100 gives −60,
    // which is raised to 4.
    x = std::clamp(x, 4, std::max(4, parent->width() - m_menu->width() - 4));
    const int y = std::max(4, buttonTopRight.y() - m_menu->height() - 6);
    m_menu->move(x, y);
}

void ZRPCCView::openMenu()
{
    if (!m_offered || isMenuOpen())
        return;
    placeMenu();
    m_menu->show();
    m_menu->raise();
    // Focus moves into the menu, onto the checked option, only when the button held it, as after a
    // keyboard press.
    if (m_button->hasFocus())
        m_options.at(m_state ? 1 : 0)->setFocus(Qt::TabFocusReason);
    // The signal is sent only when the menu actually opens.
    emit menuOpened();
}

void ZRPCCView::closeMenu()
{
    if (!m_menu || !m_menu->isVisible())
        return;
    // Focus returns to the button only if it was inside the menu, so closing from elsewhere leaves
    // focus where it is.
    const bool hadFocus = m_menu->isAncestorOf(QApplication::focusWidget());
    m_menu->hide();
    if (hadFocus)
        m_button->setFocus(Qt::TabFocusReason);
}

void ZRPCCView::toggleMenu()
{
    if (isMenuOpen())
        closeMenu();
    else
        openMenu();
}

bool ZRPCCView::isMenuOpen() const
{
    // This reads the menu's own hidden flag, so the answer does not depend on whether menuParent
    // is on screen.
    return m_menu && !m_menu->isHidden();
}

void ZRPCCView::chooseOption(int index)
{
    // An index outside the option list is ignored.
    if (index < 0 || index >= m_options.size())
        return;
    const bool enabled = index != 0;
    setState(enabled);
    // The state is set and the menu closed before the signal, so listeners already see the new
    // state.
    closeMenu();
    emit optionChosen(enabled);
}

} // namespace zrp
