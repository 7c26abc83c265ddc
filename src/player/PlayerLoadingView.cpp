/*
 * Overlay shown while a video is prepared: a black, focusable widget holding a spinner, a label
 * and a cancel button. startLoadingState and stopLoadingState switch the spinner and the label
 * together with the flag that isLoadingState reads. A cancel, by click or by Esc, reaches both the
 * cancelTouched signal and the delegate.
 */
#include "PlayerLoadingView.h"

#include "ZRPPlayerButton.h"
#include "ui/ActivityIndicatorView.h"
#include "ui/Kit.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPalette>

namespace zrp {

PlayerLoadingView::PlayerLoadingView(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("PlayerLoadingView"));
    setAccessibleName(tr("Loading Video..."));
    // Auto-fill with a black Window colour makes the overlay opaque over the player.
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::black);
    setPalette(pal);
    // Strong focus lets the overlay take key presses, so Esc reaches keyPressEvent.
    setFocusPolicy(Qt::StrongFocus);

    m_spinner = new ui::ActivityIndicatorView(this);
    m_label = new QLabel(tr("Loading Video..."), this);
    m_label->setObjectName(QStringLiteral("LoadingVideoLabel"));
    m_label->setFont(ui::Theme::font(18, true));
    m_label->setStyleSheet(QStringLiteral("color: %1;").arg(ui::Theme::text.name()));
    m_label->setAlignment(Qt::AlignCenter);
    // The text stays hidden until startLoadingState shows it.
    m_label->hide();
    m_cancel = new ZRPPlayerButton(QStringLiteral("CancelVideoLoadingButton"), tr("Cancel"), this);
    m_cancel->setImage(QStringLiteral("cancel_video_loading_button"));
    m_cancel->setToolTip(tr("Cancel (Esc)"));
    // The signal goes out first, then the delegate is told if one is set, so both hear every
    // cancel.
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        emit cancelTouched();
        if (m_delegate)
            m_delegate->cancelButtonTouched();
    });
}

PlayerLoadingView::~PlayerLoadingView() = default;

void PlayerLoadingView::startLoadingState()
{
    m_loading = true;
    m_spinner->startAnimating();
    m_label->show();
}

void PlayerLoadingView::stopLoadingState()
{
    m_loading = false;
    m_spinner->stopAnimating();
    m_label->hide();
}

void PlayerLoadingView::resizeEvent(QResizeEvent*)
{
    const QPoint c = rect().center();
    // The spinner sits centred just above the middle with 10 px clear, the label band starts 4 px
    // below the middle across the full width, and cancel is pinned 16 px from the top-right
    // corner.
    m_spinner->move(c.x() - m_spinner->width() / 2, c.y() - m_spinner->height() - 10);
    m_label->setGeometry(0, c.y() + 4, width(), 40);
    m_cancel->move(width() - m_cancel->width() - 16, 16);
}

void PlayerLoadingView::keyPressEvent(QKeyEvent* e)
{
    if (e->key() == Qt::Key_Escape) {
        // Esc clicks the button instead of emitting directly, so it takes the same path as a
        // pointer click.
        m_cancel->click();
        return;
    }
    QWidget::keyPressEvent(e);
}

} // namespace zrp
