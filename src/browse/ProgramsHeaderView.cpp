/*
 * Builds and lays out the program list's title bar: a plain-text title on the left and, on the
 * right, either the search button or the search field with its magnifier icon laid over the
 * field's left padding. Button touches and text edits are only forwarded to the delegate, which
 * decides when to call showSearchField or showSearchButton. An animated showSearchField grows the
 * field from the button's rectangle to fieldRect over kGrowMs, and only when that ends does it
 * hide the button, show the icon and give the field focus. While the growth runs, layoutControls
 * leaves the field's geometry to the animation.
 */
#include "ProgramsHeaderView.h"

#include "SearchTextField.h"
#include "ui/Kit.h"

#include <QLabel>
#include <QPushButton>
#include <QVariantAnimation>

using namespace zrp::ui;

namespace {
constexpr int kMargin = 24;
constexpr int kIconSize = 24;
} // namespace

ProgramsHeaderView::ProgramsHeaderView(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ProgramsHeaderView"));
    setFixedHeight(kHeight);
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(QStringLiteral("#ProgramsHeaderView { background-color: %1; border-bottom: 1px solid %2; }")
                      .arg(Theme::surface.name(), Theme::separator.name()));

    m_titleLabel = new QLabel(this);
    m_titleLabel->setObjectName(QStringLiteral("ProgramsTitleLabel"));
    m_titleLabel->setFont(Theme::font(20, true));
    m_titleLabel->setTextFormat(Qt::PlainText);
    m_titleLabel->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::text.name()));

    m_searchButton = new QPushButton(tr("Search"), this);
    m_searchButton->setObjectName(QStringLiteral("ProgramsSearchButton"));
    m_searchButton->setAccessibleName(tr("Search programs"));
    m_searchButton->setIcon(QIcon(QStringLiteral(":/Button-Search.png")));
    m_searchButton->setMinimumSize(Theme::minimumTouchTarget, Theme::minimumTouchTarget);
    m_searchButton->setCursor(Qt::PointingHandCursor);
    connect(m_searchButton, &QPushButton::clicked, this, &ProgramsHeaderView::searchButtonAction);

    m_searchTextField = new SearchTextField(this);
    m_searchTextField->hide();
    connect(m_searchTextField, &QLineEdit::textEdited, this, &ProgramsHeaderView::searchTextEdit);
    connect(m_searchTextField, &SearchTextField::leaveRequested, this, &ProgramsHeaderView::searchFieldLeft);

    m_searchTextFieldIcon = new QLabel(this);
    m_searchTextFieldIcon->setObjectName(QStringLiteral("SearchTextFieldIcon"));
    m_searchTextFieldIcon->setPixmap(
        QPixmap(QStringLiteral(":/Button-Search.png"))
            .scaled(kIconSize, kIconSize, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    m_searchTextFieldIcon->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_searchTextFieldIcon->hide();
    layoutControls();
}

void ProgramsHeaderView::setTitle(const QString& title)
{
    m_titleLabel->setAccessibleName(title);
    // The label is half the header wide, at least 60, so the title is elided to that width; the
    // full text is kept as the accessible name, which resizeEvent reads back to elide it again.
    m_titleLabel->setText(elided(title, m_titleLabel->font(), std::max(60, width() / 2)));
}

QRect ProgramsHeaderView::fieldRect() const
{
    // Half the header less the margin, at least 120, at most kFieldWidth; e.g. width 1024 gives
    // 512 - 24 = 488, capped to 320, so the field sits at x = 1024 - 24 - 320 = 680 and y = (56 -
    // 40) / 2 = 8.
    const int w = std::min(kFieldWidth, std::max(120, width() / 2 - kMargin));
    return QRect(width() - kMargin - w, (kHeight - SearchTextField::kHeight) / 2, w,
                 SearchTextField::kHeight);
}

void ProgramsHeaderView::layoutControls()
{
    m_titleLabel->setGeometry(kMargin, 0, std::max(60, width() / 2), kHeight);
    const QSize b =
        m_searchButton->sizeHint().expandedTo(QSize(Theme::minimumTouchTarget, Theme::minimumTouchTarget));
    m_searchButton->setGeometry(width() - kMargin - b.width(), (kHeight - b.height()) / 2, b.width(),
                                b.height());
    // While the growth runs, the animation sets the field's geometry; setting fieldRect here would
    // make the field jump to full size mid-growth.
    if (!isGrowing())
        m_searchTextField->setGeometry(fieldRect());
    const QRect f = m_searchTextField->geometry();
    // The icon is centred in the field's kTextInset left padding: (45 - 24) / 2 = 10 points in
    // from the field's left edge, and centred vertically.
    m_searchTextFieldIcon->setGeometry(f.x() + (SearchTextField::kTextInset - kIconSize) / 2,
                                       f.y() + (f.height() - kIconSize) / 2, kIconSize, kIconSize);
}

void ProgramsHeaderView::resizeEvent(QResizeEvent*)
{
    layoutControls();
    // Re-elides the full title, kept in the accessible name, to the new half width.
    setTitle(m_titleLabel->accessibleName());
}

bool ProgramsHeaderView::isGrowing() const
{
    return m_grow && m_grow->state() == QAbstractAnimation::Running;
}

void ProgramsHeaderView::showSearchButton()
{
    if (m_grow)
        m_grow->stop();
    m_searchTextField->clearFocus();
    m_searchTextField->hide();
    m_searchTextFieldIcon->hide();
    m_searchButton->show();
}

void ProgramsHeaderView::showSearchField(bool animated)
{
    // No animation when asked for none, when the button is already gone (the field is up) or when
    // the header itself is hidden: the final state is set at once.
    if (!animated || !m_searchButton->isVisible() || !isVisible()) {
        finishShowingField();
        return;
    }
    // A second request during the growth is ignored, so only one animation drives the field.
    if (isGrowing())
        return;
    const QRect from = m_searchButton->geometry();
    const QRect to = fieldRect();
    // The field starts on the button's rectangle and is raised above it, so it appears to grow out
    // of the button.
    m_searchTextField->setGeometry(from);
    m_searchTextField->show();
    m_searchTextField->raise();
    m_grow = new QVariantAnimation(this);
    m_grow->setDuration(kGrowMs);
    m_grow->setStartValue(from);
    m_grow->setEndValue(to);
    connect(m_grow, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& v) { m_searchTextField->setGeometry(v.toRect()); });
    connect(m_grow, &QVariantAnimation::finished, this, [this] { finishShowingField(); });
    // DeleteWhenStopped frees the animation once it ends; m_grow is a QPointer, so it then reads
    // null and isGrowing returns false.
    m_grow->start(QAbstractAnimation::DeleteWhenStopped);
}

void ProgramsHeaderView::finishShowingField()
{
    // Focus is given last, after the field has its full width and the icon sits on it.
    m_searchTextField->setGeometry(fieldRect());
    layoutControls();
    m_searchButton->hide();
    m_searchTextField->show();
    m_searchTextFieldIcon->show();
    m_searchTextFieldIcon->raise();
    m_searchTextField->setFocus(Qt::OtherFocusReason);
}

void ProgramsHeaderView::searchButtonAction()
{
    // The delegate is not owned and may be unset; the touch is then ignored.
    if (m_delegate)
        m_delegate->searchButtonTouched();
}

void ProgramsHeaderView::searchTextEdit(const QString& text)
{
    if (m_delegate)
        m_delegate->searchTextChanged(text);
}
