#pragma once

#include <QWidget>

namespace zrp {

// A picture of the player's bundle in place of the video (audio only, another screen), scaled
// to fit on black, with an optional line of text under it.
class ZRPPlaceholderView : public QWidget
{
    Q_OBJECT
public:
    ZRPPlaceholderView(const QString& image, const QString& text, QWidget* parent = nullptr);

    QString image() const { return m_image; }
    QString text() const { return m_text; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString m_image;
    QString m_text;
};

} // namespace zrp
