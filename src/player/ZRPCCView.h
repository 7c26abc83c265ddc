#pragma once

#include <QPointer>
#include <QStringList>
#include <QWidget>

class QPushButton;

namespace zrp {

class ZRPPlayerButton;

// The caption button with its menu of two options, " Off" and " English". The menu opens above
// the button (the rack sits at the bottom of the picture) inside `menuParent`.
class ZRPCCView : public QWidget
{
    Q_OBJECT
public:
    ZRPCCView(QWidget* parent, QWidget* menuParent);
    ~ZRPCCView() override;

    static QStringList optionTitles(); // " Off", " English"

    // Whether the caption choice is offered at all; withdrawing it closes the menu.
    void setOffered(bool offered);
    bool isOffered() const { return m_offered; }

    // Marks the option for captions on or off and shows the matching icon; tells nobody.
    void setState(bool enabled);
    bool state() const { return m_state; }

    void openMenu();
    void closeMenu();
    void toggleMenu();
    bool isMenuOpen() const;
    QWidget* menu() const { return m_menu; }
    ZRPPlayerButton* button() const { return m_button; }
    QPushButton* optionButton(int index) const;

    // What choosing an option in the menu does: marks it, closes the menu, tells the owner.
    void chooseOption(int index);

signals:
    void optionChosen(bool enabled);
    void menuOpened();

private:
    void placeMenu();

    ZRPPlayerButton* m_button = nullptr;
    QPointer<QWidget> m_menu;
    QList<QPushButton*> m_options;
    bool m_offered = false;
    bool m_state = false;
};

} // namespace zrp
