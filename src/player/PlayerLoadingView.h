#pragma once

#include <QWidget>

class QLabel;

namespace zrp {

class ZRPPlayerButton;
namespace ui {
class ActivityIndicatorView;
}

// Told when the viewer gives up waiting for the video.
class PlayerLoadingViewDelegate
{
public:
    virtual ~PlayerLoadingViewDelegate() = default;
    virtual void cancelButtonTouched() = 0;
};

// The "Loading Video..." overlay the controller lays over the player while it prepares a video:
// black, a spinner, the text and a cancel button (Esc cancels too).
class PlayerLoadingView : public QWidget
{
    Q_OBJECT
public:
    explicit PlayerLoadingView(QWidget* parent = nullptr);
    ~PlayerLoadingView() override;

    void setDelegate(PlayerLoadingViewDelegate* delegate) { m_delegate = delegate; }
    PlayerLoadingViewDelegate* delegate() const { return m_delegate; }

    // Turns the spinner and shows the text.
    void startLoadingState();
    // Stops the spinner and hides the text (an alert tells what went wrong).
    void stopLoadingState();
    bool isLoadingState() const { return m_loading; }

    QLabel* label() const { return m_label; }
    ZRPPlayerButton* cancelButton() const { return m_cancel; }
    ui::ActivityIndicatorView* activityIndicator() const { return m_spinner; }

signals:
    void cancelTouched();

protected:
    void resizeEvent(QResizeEvent*) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    PlayerLoadingViewDelegate* m_delegate = nullptr;
    QLabel* m_label = nullptr;
    ui::ActivityIndicatorView* m_spinner = nullptr;
    ZRPPlayerButton* m_cancel = nullptr;
    bool m_loading = false;
};

} // namespace zrp
