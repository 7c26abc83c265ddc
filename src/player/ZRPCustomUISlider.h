#pragma once

#include <QList>
#include <QSlider>

namespace zrp {

// The scrubber: a value from 0 to 1 of the duration, a track in the accent colour up to the
// thumb, and the ad marks drawn across the track. Keys are left to the player (arrows seek), so
// the scrubber never moves on its own when it has the focus.
class ZRPCustomUISlider : public QSlider
{
    Q_OBJECT
public:
    explicit ZRPCustomUISlider(QWidget* parent = nullptr);

    double fraction() const;
    void setFraction(double f);

    // Fractions of the duration where an ad starts.
    void setAdMarks(const QList<double>& fractions);
    QList<double> adMarks() const { return m_adMarks; }

    // Where the thumb's centre lies for a fraction, in this widget's coordinates.
    int thumbCentreX(double f) const;

signals:
    void startScrubbing();
    void scrubbing(double fraction);
    void stopScrubbing();

protected:
    void paintEvent(QPaintEvent*) override;
    void keyPressEvent(QKeyEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    double fractionAt(int x) const;
    QRect trackRect() const;
    QList<double> m_adMarks;
    bool m_dragging = false;
};

} // namespace zrp
