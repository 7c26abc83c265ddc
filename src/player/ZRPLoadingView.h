#pragma once

#include <QWidget>

class QLabel;

namespace zrp {

namespace ui {
class ActivityIndicatorView;
}

// The buffering indicator: a spinner with the bundle's "VP_BUFFERING" text, centred on the
// picture. It takes no touches.
class ZRPLoadingView : public QWidget
{
    Q_OBJECT
public:
    explicit ZRPLoadingView(QWidget* parent = nullptr);

    void showIndicator();
    void hideIndicator();
    bool isShowing() const { return !isHidden(); }
    QString text() const;

private:
    ui::ActivityIndicatorView* m_spinner = nullptr;
    QLabel* m_label = nullptr;
};

} // namespace zrp
