#pragma once

#include <QWidget>

namespace zrp {

// The bubble over the scrubber's thumb that tells where a drag would go.
class ZRPVideoPositionView : public QWidget
{
    Q_OBJECT
public:
    explicit ZRPVideoPositionView(QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const { return m_text; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString m_text;
};

} // namespace zrp
