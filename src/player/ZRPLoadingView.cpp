/*
 * Shows a fixed-size translucent box with a spinner and the localized buffering text. It lets
 * mouse events pass through and starts hidden. showIndicator and hideIndicator pair the widget's
 * visibility with the spinner's animation.
 */
#include "ZRPLoadingView.h"

#include "ZRPPlayerResources.h"
#include "ui/ActivityIndicatorView.h"
#include "ui/Kit.h"

#include <QLabel>
#include <QVBoxLayout>

namespace zrp {

ZRPLoadingView::ZRPLoadingView(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ZRPLoadingView"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // A plain QWidget paints its style-sheet background only with this attribute set.
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(QStringLiteral("#ZRPLoadingView { background-color: rgba(16, 18, 20, 170); border-radius: 10px; }"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 16, 20, 16);
    m_spinner = new ui::ActivityIndicatorView(this);
    m_spinner->setHidesWhenStopped(true);
    layout->addWidget(m_spinner, 0, Qt::AlignHCenter);
    m_label = new QLabel(ZRPPlayerResources::localizedString(QStringLiteral("VP_BUFFERING")), this);
    m_label->setObjectName(QStringLiteral("BufferingLabel"));
    m_label->setFont(ui::Theme::font(15, true));
    m_label->setStyleSheet(QStringLiteral("color: %1;").arg(ui::Theme::text.name()));
    m_label->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_label);
    setAccessibleName(m_label->text());
    setFixedSize(200, 130);
    hide();
}

QString ZRPLoadingView::text() const
{
    return m_label->text();
}

void ZRPLoadingView::showIndicator()
{
    show();
    // Raised so it sits above sibling widgets added after it.
    raise();
    m_spinner->startAnimating();
}

void ZRPLoadingView::hideIndicator()
{
    // The spinner is stopped before the box hides, and setHidesWhenStopped hides the spinner too.
    m_spinner->stopAnimating();
    hide();
}

} // namespace zrp
