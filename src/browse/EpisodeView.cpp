/*
 * Shows the page for one episode or one program. On the left is a 16:9 item image with a play
 * badge. Beside it sits an info area with two faces: the details with titles, description, expiry
 * and action buttons, and a funders web panel with a Done button. A category tab bar and an
 * episode slider run along the bottom, or an empty message takes their place. Every user action is
 * passed to the delegate, which decides what happens. setEpisodeData and setProgramData switch
 * between the two modes. layoutViews places the large areas and calls layoutInfo, which stacks the
 * info contents. A flip animation between the faces takes their geometry until it ends.
 */
#include "EpisodeView.h"

#include "ClockAnimation.h"
#include "SegmentedEpisodeSliderView.h"
#include "app/TabBarViewiPad.h"
#include "ui/FocusRing.h"
#include "ui/Kit.h"
#include "web/WebPanel.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTextLayout>
#include <algorithm>

using namespace zrp;
using namespace zrp::ui;

namespace {
constexpr int kMargin = 20;
constexpr int kGap = 10;
constexpr int kTabWidth = 170;
constexpr int kButtonHeight = 44;

// The running time on the play overlay: (m:ss) under an hour, (h:mm:ss) from an hour on.
QString formatRunningTime(int s)
{
    // Under an hour, 125 s gives "(2:05)". From an hour on, 3725 s gives "(1:02:05)", the minutes
    // and seconds being taken from the remainder 125.
    if (s >= -3599 && s < 3600)
        return QStringLiteral("(%1:%2)").arg((s % 3600) / 60).arg(std::abs(s % 60), 2, 10, QLatin1Char('0'));
    const int rest = s % 3600;
    return QStringLiteral("(%1:%2:%3)")
        .arg(s / 3600)
        .arg(std::abs(rest / 60), 2, 10, QLatin1Char('0'))
        .arg(std::abs(rest % 60), 2, 10, QLatin1Char('0'));
}

QLabel* textLabel(const QString& name, QWidget* parent, qreal points, bool bold, const QColor& colour)
{
    auto* l = new QLabel(parent);
    l->setObjectName(name);
    // Catalog text is shown as it is: markup in a title must never be obeyed.
    l->setTextFormat(Qt::PlainText);
    l->setFont(Theme::font(points, bold));
    // The colour comes from a style sheet, and the background is transparent so the parent shows
    // through.
    l->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(colour.name()));
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return l;
}

QPushButton* actionButton(const QString& text, const QString& name, QWidget* parent)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setAccessibleName(text);
    b->setFont(Theme::font(13, true));
    // At least the theme's touch-target width and 44 points tall.
    b->setMinimumSize(Theme::minimumTouchTarget, kButtonHeight);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

// The "WATCH NOW" badge over the item image: a play sign, the words and the running time.
class PlayOverlay : public QWidget
{
public:
    explicit PlayOverlay(QWidget* parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("PlayOverlay"));
        // Touches pass through to the item image underneath, so pressing the badge still plays.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        auto* row = new QHBoxLayout(this);
        // The 40-point left margin clears the disc, which runs from x = 8 to 37.
        row->setContentsMargins(40, 6, 12, 6);
        row->setSpacing(8);
        auto* watch = textLabel(QStringLiteral("WatchNow"), this, 14, true, Theme::text);
        watch->setText(QStringLiteral("WATCH NOW"));
        row->addWidget(watch);
        time = textLabel(QStringLiteral("RunningTime"), this, 13, false, Theme::secondaryText);
        row->addWidget(time);
    }
    QLabel* time = nullptr;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        // Dark enough that the title lettered into the image does not show through the words.
        p.setBrush(QColor(0, 0, 0, 215));
        p.drawRoundedRect(rect(), Theme::cornerRadius, Theme::cornerRadius);
        // The play sign: a teal disc with a white triangle, 29 points across.
        const QRectF disc(8, (height() - 29) / 2.0, 29, 29);
        p.setBrush(Theme::accent);
        p.drawEllipse(disc);
        QPainterPath tri;
        const QPointF c = disc.center();
        // A triangle 11 wide and 14 tall, pointing right from the disc's centre.
        tri.moveTo(c.x() - 4, c.y() - 7);
        tri.lineTo(c.x() + 7, c.y());
        tri.lineTo(c.x() - 4, c.y() + 7);
        tri.closeSubpath();
        p.setBrush(Qt::white);
        p.drawPath(tri);
    }
};
} // namespace

// ---- the item image --------------------------------------------------------------------------

ItemImageView::ItemImageView(QWidget* parent) : QWidget(parent)
{
    // Focusable and shown with a hand cursor because, in episode mode, pressing it or using a key
    // on it plays the video.
    setObjectName(QStringLiteral("ItemImage"));
    setAccessibleName(tr("Play video"));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
}

void ItemImageView::setImage(const QImage& image)
{
    m_image = image;
    update();
}

void ItemImageView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), Theme::cornerRadius, Theme::cornerRadius);
    p.setClipPath(clip);
    p.fillRect(rect(), Theme::surface);
    if (!m_image.isNull()) {
        // Fill the box, keeping the picture's shape (the sides that overflow are cut).
        const QSize scaled = m_image.size().scaled(size(), Qt::KeepAspectRatioByExpanding);
        // Centred, so the overflow is cut evenly. A 1280 × 720 picture in a 300 × 200 box scales
        // to 355 × 200 and starts at x = −27.
        const QRect target(QPoint((width() - scaled.width()) / 2, (height() - scaled.height()) / 2), scaled);
        p.drawImage(target, m_image);
    }
    if (m_pressed)
        p.fillRect(rect(), QColor(0, 0, 0, 90));
    // The focus ring is drawn after the clip is removed.
    p.setClipping(false);
    if (hasFocus()) {
        p.setPen(QPen(Theme::accent, 3));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), Theme::cornerRadius,
                          Theme::cornerRadius);
    }
}

void ItemImageView::mousePressEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton)
        return;
    m_pressed = true;
    update();
}

void ItemImageView::mouseReleaseEvent(QMouseEvent* e)
{
    const bool was = m_pressed;
    m_pressed = false;
    update();
    // Plays only when a left press that began here is released inside the image.
    if (was && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()))
        emit touched();
}

void ItemImageView::keyPressEvent(QKeyEvent* e)
{
    // Return, Enter and Space play the video as a tap would.
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Space) {
        emit touched();
        return;
    }
    QWidget::keyPressEvent(e);
}

// ---- the page's view -------------------------------------------------------------------------

EpisodeView::EpisodeView(EpisodeViewDelegate* delegate, QWidget* parent)
    : QWidget(parent), m_delegate(delegate)
{
    setObjectName(QStringLiteral("EpisodeView"));
    // A starting size only. layoutViews places everything again on every resize.
    resize(768, 948);

    m_itemImage = new ItemImageView(this);
    connect(m_itemImage, &ItemImageView::touched, this, [this] { m_delegate->didTouchItemImage(); });
    auto* overlay = new PlayOverlay(m_itemImage);
    m_playOverlay = overlay;
    // Kept here so setEpisodeData can set the badge's time directly.
    m_runningTime = overlay->time;

    m_infoViewContainer = new QWidget(this);
    m_infoViewContainer->setObjectName(QStringLiteral("InfoViewContainer"));
    m_infoView = new QWidget(m_infoViewContainer);
    m_infoView->setObjectName(QStringLiteral("InfoView"));
    m_infoViewFlipSide = new QWidget(m_infoViewContainer);
    m_infoViewFlipSide->setObjectName(QStringLiteral("InfoViewFlipSide"));
    // The funders face stays hidden until flipToFunding.
    m_infoViewFlipSide->hide();

    m_programTitle = new QPushButton(m_infoView);
    m_programTitle->setObjectName(QStringLiteral("ProgramTitle"));
    m_programTitle->setFont(Theme::font(22, true));
    m_programTitle->setCursor(Qt::PointingHandCursor);
    // A title that reads as a heading but answers a touch: no face until hovered or focused.
    m_programTitle->setStyleSheet(
        QStringLiteral(
            "QPushButton { background: transparent; border: 2px solid transparent; text-align: left;"
            " padding: 2px 4px; color: %1; }"
            "QPushButton:hover { background-color: %2; }"
            "QPushButton:focus { border-color: %3; }")
            .arg(Theme::text.name(), Theme::hover.name(), Theme::accent.name()));
    connect(m_programTitle, &QPushButton::clicked, this, [this] { m_delegate->didTouchProgramTitle(); });
    m_episodeTitle = textLabel(QStringLiteral("EpisodeTitle"), m_infoView, 17, true, Theme::text);
    m_itemDescription =
        textLabel(QStringLiteral("ItemDescription"), m_infoView, 13, false, Theme::secondaryText);
    m_itemDescription->setWordWrap(true);
    m_programDescription = textLabel(QStringLiteral("ProgramDescription"), m_infoView, 13, false, Qt::white);
    m_programDescription->setWordWrap(true);
    m_expires = textLabel(QStringLiteral("Expires"), m_infoView, 12, false, Theme::secondaryText);

    m_buttonRow = new QWidget(m_infoView);
    auto* row = new QHBoxLayout(m_buttonRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    m_addToFavorites =
        actionButton(tr("Add to Favorites"), QStringLiteral("AddToFavoritesButton"), m_buttonRow);
    m_removeFromFavorites =
        actionButton(tr("Remove Favorite"), QStringLiteral("RemoveFromFavoritesButton"), m_buttonRow);
    m_shareButton = actionButton(tr("Share"), QStringLiteral("ShareButton"), m_buttonRow);
    m_buyButton = actionButton(tr("Buy"), QStringLiteral("BuyButton"), m_buttonRow);
    m_fundingButton = actionButton(tr("Funders"), QStringLiteral("FundingButton"), m_buttonRow);
    for (QPushButton* b :
         {m_addToFavorites, m_removeFromFavorites, m_shareButton, m_buyButton, m_fundingButton})
        row->addWidget(b);
    row->addStretch(1);
    // These stay hidden until the data shows they apply: favourites in program mode, Buy when
    // there are buy links, Funders after showFundingButton.
    m_addToFavorites->hide();
    m_removeFromFavorites->hide();
    m_buyButton->hide();
    m_fundingButton->hide();
    connect(m_addToFavorites, &QPushButton::clicked, this,
            [this] { m_delegate->didChangeEpisodeInFavourites(true); });
    connect(m_removeFromFavorites, &QPushButton::clicked, this,
            [this] { m_delegate->didChangeEpisodeInFavourites(false); });
    connect(m_shareButton, &QPushButton::clicked, this, [this] { m_delegate->didTouchShareButton(); });
    connect(m_buyButton, &QPushButton::clicked, this, [this] { m_delegate->didTouchBuyButton(); });
    connect(m_fundingButton, &QPushButton::clicked, this, [this] { m_delegate->didTouchFundingButton(); });

    m_fundingView = new WebPanel(m_infoViewFlipSide);
    m_fundingView->setObjectName(QStringLiteral("FundingView"));
    m_fundingView->setAccessibleName(tr("Funders"));
    m_fundingDoneButton = actionButton(tr("Done"), QStringLiteral("FundingDoneButton"), m_infoViewFlipSide);
    connect(m_fundingDoneButton, &QPushButton::clicked, this,
            [this] { m_delegate->didTouchFundingDoneButton(); });

    m_typeToolbar = new QWidget(this);
    m_typeToolbar->setObjectName(QStringLiteral("TypeToolbar"));
    m_tabBarView = new TabBarViewiPad(m_typeToolbar);
    m_tabBarView->setObjectName(QStringLiteral("CategoryTabBar"));
    m_tabBarView->setAccessibleName(tr("Video categories"));
    connect(m_tabBarView, &TabBarViewiPad::selectedItemChanged, this,
            [this](int index) { m_delegate->didChangeSelectedSegmentIndex(index); });
    m_typeToolbar->hide();

    m_slider = new SegmentedEpisodeSliderView(this);
    // Escape and Backspace in the slider and tab bar are caught in eventFilter to move focus back
    // up the page.
    m_slider->installEventFilter(this);
    m_tabBarView->installEventFilter(this);

    m_emptyMessage = textLabel(QStringLiteral("EmptyMessage"), this, 15, false, Theme::secondaryText);
    m_emptyMessage->setAlignment(Qt::AlignCenter);
    m_emptyMessage->setWordWrap(true);
    m_emptyMessage->hide();

    // Focus goes top to bottom: the image, the title, the buttons, the funders Done button, then
    // the tabs and the slider.
    QWidget::setTabOrder(m_itemImage, m_programTitle);
    QWidget::setTabOrder(m_programTitle, m_addToFavorites);
    QWidget::setTabOrder(m_addToFavorites, m_removeFromFavorites);
    QWidget::setTabOrder(m_removeFromFavorites, m_shareButton);
    QWidget::setTabOrder(m_shareButton, m_buyButton);
    QWidget::setTabOrder(m_buyButton, m_fundingButton);
    QWidget::setTabOrder(m_fundingButton, m_fundingDoneButton);
    QWidget::setTabOrder(m_fundingDoneButton, m_tabBarView);
    QWidget::setTabOrder(m_tabBarView, m_slider);
    layoutViews();
}

EpisodeView::~EpisodeView()
{
    // Stops a running flip so none of its frames act on a view that is being destroyed.
    if (m_flip)
        m_flip->invalidate();
}

QString EpisodeView::elidedLines(const QString& text, const QFont& font, int width, int maxLines)
{
    if (text.isEmpty() || width <= 0 || maxLines <= 0)
        return QString();
    // QTextLayout breaks the text at the given width one line at a time. An invalid line means the
    // whole text has been placed.
    QTextLayout layout(text, font);
    layout.beginLayout();
    QStringList lines;
    int consumed = 0;
    while (lines.size() < maxLines) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        const QString part = text.mid(line.textStart(), line.textLength());
        consumed = line.textStart() + line.textLength();
        lines << part;
    }
    layout.endLayout();
    if (consumed < text.size() && !lines.isEmpty()) {
        // The last line shown ends in an ellipsis that stands for everything left out.
        const QString rest = lines.last() + text.mid(consumed);
        lines.last() = QFontMetrics(font).elidedText(rest.simplified(), Qt::ElideRight, width);
    }
    // Removes the spaces left at the line breaks.
    for (QString& l : lines)
        l = l.trimmed();
    return lines.join(QLatin1Char('\n'));
}

void EpisodeView::setDescription(QLabel* label, const QString& text, int maxLines)
{
    // Before the label has a width, it lays out as at least 1 point, since elidedLines returns
    // nothing for zero.
    label->setText(elidedLines(text, label->font(), std::max(1, label->width()), maxLines));
    // The full text stays available to screen readers even when the shown text is cut.
    label->setAccessibleDescription(text);
}

void EpisodeView::setItemImage(const QImage& image)
{
    m_itemImage->setImage(image);
}

QImage EpisodeView::itemImageData() const
{
    return m_itemImage->image();
}

void EpisodeView::setEpisodeData(const VEXOEpisode& episode)
{
    // The new item always opens on its details, flipped back without animation.
    if (m_fundingVisible)
        flipToDetails(false);
    m_episode = episode;
    m_program = episode.program();
    const QString programTitle = episode.program() ? episode.program()->title() : QString();
    m_programTitle->setText(programTitle);
    m_programTitle->setAccessibleName(tr("Program: %1").arg(programTitle));
    m_programTitle->setToolTip(tr("Show the program"));
    // An episode without a program gets an empty title that cannot be pressed.
    m_programTitle->setEnabled(episode.program().has_value());
    const QString title = episode.title().value_or(QString());
    m_episodeTitle->setText(title);
    m_episodeTitle->setAccessibleName(title);
    m_episodeTitle->show();
    m_runningTime->setText(episode.duration() > 0 ? formatRunningTime(episode.duration()) : QString());
    // With no positive duration the badge shows only "WATCH NOW".
    m_runningTime->setVisible(episode.duration() > 0);
    m_playOverlay->show();
    m_itemImage->setAccessibleName(tr("Play %1").arg(title));
    m_itemImage->setFocusPolicy(Qt::StrongFocus);
    m_itemImage->setCursor(Qt::PointingHandCursor);
    m_itemDescriptionText = episode.longDescription();
    m_itemDescription->show();
    m_programDescription->hide();
    // The date is spelled in English whatever the system locale is.
    if (episode.expires()) {
        m_expires->setText(
            QStringLiteral("Available Until: %1")
                .arg(QLocale(QLocale::English)
                         .toString(episode.expires()->toLocalTime(), QStringLiteral("MMM d, yyyy"))));
        m_expires->show();
    } else {
        m_expires->hide();
    }
    // Favourites are offered only in program mode.
    m_addToFavorites->hide();
    m_removeFromFavorites->hide();
    m_buyButton->setVisible(!episode.buyLinks().isEmpty());
    layoutViews(); // the overlay's width follows the running time
}

void EpisodeView::setProgramData(const VEXOProgram& program, bool inFavorites)
{
    // Clears the slider's selection, since no episode is on show in program mode.
    m_slider->deselectCurrentEpisode();
    if (m_fundingVisible)
        flipToDetails(false);
    m_episode.reset();
    m_program = program;
    m_programTitle->setText(program.title());
    m_programTitle->setAccessibleName(program.title());
    m_programTitle->setToolTip(QString());
    m_programTitle->setEnabled(true);
    m_runningTime->hide();
    m_episodeTitle->hide();
    m_playOverlay->hide();
    // Nothing plays in program mode: the image is not a control then.
    m_itemImage->setFocusPolicy(Qt::NoFocus);
    m_itemImage->setCursor(Qt::ArrowCursor);
    m_itemImage->setAccessibleName(program.title());
    m_itemDescription->hide();
    m_programDescriptionText = program.longDescription();
    m_programDescription->show();
    m_expires->hide();
    switchFavouritesButtonToAdd(!inFavorites);
    m_buyButton->setVisible(!program.buyLinks().isEmpty());
    // Program mode hides the badge, so only the info area needs laying out again.
    layoutInfo();
}

void EpisodeView::switchFavouritesButtonToAdd(bool add)
{
    // Hiding a focused button would drop the focus. The focus moves to the button that replaces
    // it.
    const bool hadFocus = m_addToFavorites->hasFocus() || m_removeFromFavorites->hasFocus();
    m_addToFavorites->setVisible(add);
    m_removeFromFavorites->setVisible(!add);
    m_itemInFavorites = !add;
    if (hadFocus)
        (add ? m_addToFavorites : m_removeFromFavorites)->setFocus(Qt::OtherFocusReason);
}

void EpisodeView::showFundingButton()
{
    m_fundingAvailable = true;
    // While the funders face is on show the button stays hidden. m_fundingAvailable brings it back
    // when the view flips back.
    m_fundingButton->setVisible(!m_fundingVisible);
}

void EpisodeView::hideFundingButton()
{
    m_fundingAvailable = false;
    m_fundingButton->hide();
}

void EpisodeView::showSegmentBarWithValues(const QStringList& names, int selectedIndex)
{
    m_emptyMessage->hide();
    m_tabBarView->removeAllButtons();
    for (const QString& n : names)
        m_tabBarView->addButtonWithTitle(n);
    m_tabBarView->setSelectedItem(selectedIndex);
    // With no category names the tab bar is hidden, but the slider still shows.
    m_typeToolbar->setVisible(!names.isEmpty());
    m_slider->show();
    layoutViews();
}

void EpisodeView::showEmptyMessage(const QString& text)
{
    m_typeToolbar->hide();
    m_slider->hide();
    m_emptyMessage->setText(text);
    m_emptyMessage->show();
    layoutViews();
}

// The flip: the face on show narrows to nothing, the other one widens from nothing.
void EpisodeView::flipToFunding()
{
    // Nothing happens when the funders face is already showing, so a second tap does not restart
    // the flip.
    if (m_fundingVisible)
        return;
    m_fundingVisible = true;
    m_fundingButton->hide();
    if (m_flip)
        m_flip->invalidate();
    QPointer<EpisodeView> self(this);
    m_flip = animateProgress(
        this, 0, kFlipMs,
        [self](qreal t) {
            if (!self)
                return;
            const QRect r = self->m_infoViewContainer->rect();
            // The width falls to nothing and then grows again: in a container 400 wide, t = 0.25
            // gives a face 200 wide at x = 100, and at t = 0.5 the faces swap.
            const qreal half = t < 0.5 ? 1.0 - 2 * t : 2 * t - 1.0;
            const int w = std::max(1, qRound(r.width() * half));
            self->m_infoView->setVisible(t < 0.5);
            self->m_infoViewFlipSide->setVisible(t >= 0.5);
            QWidget* face = t < 0.5 ? self->m_infoView : self->m_infoViewFlipSide;
            face->setGeometry((r.width() - w) / 2, 0, w, r.height());
        },
        [self] {
            if (!self)
                return;
            // m_flip must be cleared before layoutInfo, which returns early while an animation is
            // running. Clearing it first restores the full geometry.
            self->m_flip.reset();
            self->layoutInfo();
            self->m_fundingDoneButton->setFocus(Qt::OtherFocusReason);
        });
}

void EpisodeView::flipToDetails(bool animated)
{
    if (!m_fundingVisible)
        return;
    m_fundingVisible = false;
    if (m_flip)
        m_flip->invalidate();
    // Cleared at once so the instant path's layoutInfo is not blocked. An animated run then sets a
    // new handle.
    m_flip.reset();
    // Checked before the faces change, because hiding the funders face would move the focus away
    // from it.
    const bool focusInside = m_infoViewFlipSide->isAncestorOf(QApplication::focusWidget());
    auto finish = [this, focusInside] {
        m_flip.reset();
        m_infoViewFlipSide->hide();
        m_infoView->show();
        m_fundingButton->setVisible(m_fundingAvailable);
        layoutInfo();
        if (focusInside && m_fundingButton->isVisible())
            m_fundingButton->setFocus(Qt::OtherFocusReason);
    };
    if (!animated) {
        finish();
        return;
    }
    QPointer<EpisodeView> self(this);
    m_flip = animateProgress(
        this, 0, kFlipMs,
        [self](qreal t) {
            if (!self)
                return;
            const QRect r = self->m_infoViewContainer->rect();
            const qreal half = t < 0.5 ? 1.0 - 2 * t : 2 * t - 1.0;
            const int w = std::max(1, qRound(r.width() * half));
            self->m_infoViewFlipSide->setVisible(t < 0.5);
            self->m_infoView->setVisible(t >= 0.5);
            QWidget* face = t < 0.5 ? self->m_infoViewFlipSide : self->m_infoView;
            face->setGeometry((r.width() - w) / 2, 0, w, r.height());
        },
        [self, finish] {
            // The QPointer guards finish, which captures the raw this.
            if (self)
                finish();
        });
}

void EpisodeView::setFundingContentHeight(int height)
{
    // A zero or negative height from the page is ignored, and the last known height stays.
    if (height <= 0)
        return;
    m_fundingContentHeight = height;
    layoutInfo();
}

void EpisodeView::resizeEvent(QResizeEvent*)
{
    layoutViews();
}

void EpisodeView::layoutViews()
{
    const int w = width();
    const int h = height();
    const int sliderY = h - kSliderHeight - kGap;
    const int tabH = Theme::minimumTouchTarget;
    const int tabY = sliderY - tabH - kGap;
    m_slider->setGeometry(0, sliderY, w, kSliderHeight);
    m_typeToolbar->setGeometry(kMargin, tabY, w - 2 * kMargin, tabH);
    // The bar gets one tab's width even when it is empty. Three tabs are 510 points wide, limited
    // by the toolbar's width.
    const int tabs = std::max<int>(1, int(m_tabBarView->buttonTitles().size()));
    m_tabBarView->setGeometry(0, 0, std::min(w - 2 * kMargin, tabs * kTabWidth), tabH);
    m_emptyMessage->setGeometry(kMargin, tabY, w - 2 * kMargin, h - tabY - kGap);

    // The item area: the image at the left, 16:9, at most 45 % of the width; the faces beside it.
    const int areaH = std::max(120, tabY - 2 * kGap - kMargin);
    // With w = 768 and an area at least 195 high, the image is 345 × 194. The info container then
    // starts at x = 385 and is 363 wide.
    int imageW = std::min(w * 45 / 100, areaH * 16 / 9);
    int imageH = imageW * 9 / 16;
    m_itemImage->setGeometry(kMargin, kMargin, imageW, imageH);
    // Sized to fit its text, then placed 10 points in from the image's bottom-left corner and kept
    // 20 points narrower than the image.
    m_playOverlay->adjustSize();
    m_playOverlay->setGeometry(10, imageH - m_playOverlay->sizeHint().height() - 10,
                               std::min(imageW - 20, m_playOverlay->sizeHint().width()),
                               m_playOverlay->sizeHint().height());
    const int infoX = kMargin + imageW + 2 * kGap;
    m_infoViewContainer->setGeometry(infoX, kMargin, std::max(100, w - infoX - kMargin), areaH);
    layoutInfo();
}

void EpisodeView::layoutInfo()
{
    // Also called from the done callbacks once the flip has ended.
    if (m_flip)
        return; // the animation owns the faces' geometry until it ends
    const QRect r = m_infoViewContainer->rect();
    m_infoView->setGeometry(r);
    m_infoViewFlipSide->setGeometry(r);
    m_infoView->setVisible(!m_fundingVisible);
    m_infoViewFlipSide->setVisible(m_fundingVisible);
    const int w = r.width();
    int y = 0;
    const int titleH = QFontMetrics(m_programTitle->font()).height() + 8;
    m_programTitle->setGeometry(0, y, w, titleH);
    // Cut to w − 12 to leave room for the button's 4-point horizontal padding and 2-point border
    // on each side.
    m_programTitle->setText(
        elided(m_program ? m_program->title() : QString(), m_programTitle->font(), w - 12));
    y += titleH + 4;
    if (!m_episodeTitle->isHidden()) {
        const int h = QFontMetrics(m_episodeTitle->font()).height() + 4;
        m_episodeTitle->setGeometry(4, y, w - 4, h);
        if (m_episode)
            m_episodeTitle->setText(
                elided(m_episode->title().value_or(QString()), m_episodeTitle->font(), w - 8));
        y += h + 6;
    }
    // Laid out from the bottom up: the buttons at the foot, the expiry above them, and the
    // description fills the space between the titles and the expiry.
    const int buttonsY = r.height() - kButtonHeight;
    int expiresH = 0;
    if (!m_expires->isHidden()) {
        expiresH = QFontMetrics(m_expires->font()).height() + 4;
        m_expires->setGeometry(4, buttonsY - kGap - expiresH, w - 4, expiresH);
    }
    const int descBottom = buttonsY - kGap - (expiresH ? expiresH + 4 : 0);
    QLabel* desc = m_itemDescription->isHidden() ? m_programDescription : m_itemDescription;
    const int lineH = QFontMetrics(desc->font()).lineSpacing();
    // As many lines as fit, but at most 8 for an episode and 9 for a program. For example, 100
    // points of room at a spacing of 16 gives 6 lines.
    const int maxLines = std::min(desc == m_itemDescription ? 8 : 9, std::max(0, (descBottom - y) / lineH));
    desc->setGeometry(4, y, w - 4, std::max(0, maxLines * lineH + 2));
    setDescription(desc, desc == m_itemDescription ? m_itemDescriptionText : m_programDescriptionText,
                   maxLines);
    m_buttonRow->setGeometry(0, buttonsY, w, kButtonHeight);

    // Funders: the page gets the height its body asks for, the done button 10 points under it.
    const int maxPage = std::max(40, r.height() - kButtonHeight - kGap);
    // Until the page reports its height, the panel takes the whole space above the Done button.
    const int pageH = m_fundingContentHeight > 0 ? std::min(m_fundingContentHeight, maxPage) : maxPage;
    m_fundingView->setGeometry(0, 0, w, pageH);
    m_fundingDoneButton->setGeometry(0, pageH + kGap, 120, kButtonHeight);
}

bool EpisodeView::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape || key->key() == Qt::Key_Backspace) {
            // Back up: from the videos to their tabs, from the tabs to the item.
            if (watched == m_slider && m_typeToolbar->isVisible()) {
                m_tabBarView->setFocus(Qt::OtherFocusReason);
                return true;
            }
            // The back target is the image in episode mode. In program mode the image is not
            // focusable, so the program title takes the focus.
            if (watched == m_tabBarView || watched == m_slider) {
                (m_itemImage->focusPolicy() != Qt::NoFocus ? static_cast<QWidget*>(m_itemImage)
                                                           : m_programTitle)
                    ->setFocus(Qt::OtherFocusReason);
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

void EpisodeView::keyPressEvent(QKeyEvent* e)
{
    // While the funders face is on show, these keys act like the Done button, and the delegate
    // decides what follows.
    if ((e->key() == Qt::Key_Escape || e->key() == Qt::Key_Backspace) && m_fundingVisible) {
        m_delegate->didTouchFundingDoneButton();
        return;
    }
    QWidget::keyPressEvent(e);
}
