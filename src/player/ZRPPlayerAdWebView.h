#pragma once

#include "web/WebPanel.h"

#include <QPointer>
#include <QUrl>
#include <QWidget>

namespace zrp {

class ZRPPlayerButton;
namespace ui {
class ActivityIndicatorView;
class WebPanel;
} // namespace ui

// An ad's click-through page over the picture: a spinner while it loads, an error page when it
// cannot load, and a close button (Esc) that hands back to the player.
class ZRPPlayerAdWebView : public QWidget
{
    Q_OBJECT
public:
    ZRPPlayerAdWebView(const QUrl& url, QWidget* parent = nullptr);
    ~ZRPPlayerAdWebView() override;

    // The page shown for a load error; the description is escaped, so it cannot become markup.
    static QString errorPage(const QString& description);

    QUrl url() const { return m_url; }
    ui::WebPanel* webView() const { return m_web; }
    ui::ActivityIndicatorView* activityIndicator() const { return m_spinner; }
    ZRPPlayerButton* closeButton() const { return m_close; }

signals:
    // The viewer closed the page (the owner removes it).
    void closed();

protected:
    void resizeEvent(QResizeEvent*) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    void loadFailed(int code, const QString& description, bool cancelled);
    void stopSpinner();

    QUrl m_url;
    QPointer<ui::WebPanel> m_web;
    ui::ActivityIndicatorView* m_spinner = nullptr;
    ZRPPlayerButton* m_close = nullptr;
};

} // namespace zrp
