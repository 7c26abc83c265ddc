#pragma once

#include <QPushButton>

namespace zrp {

// A round-cornered icon button of the player: at least 44 points square, a soft light under
// the pointer, and the accent ring while it has the keyboard's focus.
class ZRPPlayerButton : public QPushButton
{
    Q_OBJECT
public:
    ZRPPlayerButton(const QString& objectName, const QString& accessibleName, QWidget* parent = nullptr);

    // Shows an image of the player's bundle.
    void setImage(const QString& name);
    QString image() const { return m_image; }

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    QString m_image;
    bool m_hovered = false;
};

} // namespace zrp
