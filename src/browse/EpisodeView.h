#pragma once

#include "catalog/VEXOEpisode.h"
#include "catalog/VEXOProgram.h"
#include "core/Clock.h"

#include <QImage>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class SegmentedEpisodeSliderView;
class TabBarViewiPad;

namespace zrp::ui {
class WebPanel;
}

// Told what the viewer touched on the episode page's view.
class EpisodeViewDelegate
{
public:
    virtual ~EpisodeViewDelegate() = default;
    virtual void didTouchItemImage() = 0;
    virtual void didTouchProgramTitle() = 0;
    virtual void didTouchShareButton() = 0;
    virtual void didTouchBuyButton() = 0;
    virtual void didChangeEpisodeInFavourites(bool inFavorites) = 0;
    virtual void didChangeSelectedSegmentIndex(int index) = 0;
    virtual void didTouchFundingButton() = 0;
    virtual void didTouchFundingDoneButton() = 0;
};

// The large image of the item on show; a touch (or Enter or Space) plays. It draws the image
// filling its box with rounded corners, and the keyboard's focus as a ring.
class ItemImageView : public QWidget
{
    Q_OBJECT
public:
    explicit ItemImageView(QWidget* parent = nullptr);
    QImage image() const { return m_image; }
    void setImage(const QImage& image);

signals:
    void touched();

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void keyPressEvent(QKeyEvent*) override;

private:
    QImage m_image;
    bool m_pressed = false;
};

// The episode page's view: the item area (image with its play overlay, titles, description,
// availability, favorites, share, buy and funders), whose second face shows the funders, then
// the category tab bar and the slider of the program's videos.
class EpisodeView : public QWidget
{
    Q_OBJECT
public:
    static constexpr qint64 kFlipMs = 750;
    static constexpr int kSliderHeight = 198;

    explicit EpisodeView(EpisodeViewDelegate* delegate, QWidget* parent = nullptr);
    ~EpisodeView() override;

    // Show an item (the page's own state is the controller's).
    void setEpisodeData(const VEXOEpisode& episode);
    void setProgramData(const VEXOProgram& program, bool inFavorites);
    const std::optional<VEXOEpisode>& episode() const { return m_episode; }
    const std::optional<VEXOProgram>& program() const { return m_program; }

    void showSegmentBarWithValues(const QStringList& names, int selectedIndex);
    // No categories to show: the reason, where the tabs and the slider would be.
    void showEmptyMessage(const QString& text);
    void switchFavouritesButtonToAdd(bool add);
    void showFundingButton();
    void hideFundingButton();
    // Flip the item area to the funders or back (kFlipMs).
    void flipToFunding();
    void flipToDetails(bool animated);
    bool isFundingViewVisible() const { return m_fundingVisible; }
    bool isFlipping() const { return bool(m_flip); }
    // Place the funders' done button under a page body this tall.
    void setFundingContentHeight(int height);

    void setItemImage(const QImage& image);
    QImage itemImageData() const;

    bool itemInFavorites() const { return m_itemInFavorites; }

    ItemImageView* itemImage() const { return m_itemImage; }
    QWidget* playOverlay() const { return m_playOverlay; }
    QLabel* runningTime() const { return m_runningTime; }
    QPushButton* programTitle() const { return m_programTitle; }
    QLabel* episodeTitle() const { return m_episodeTitle; }
    QLabel* itemDescription() const { return m_itemDescription; }
    QLabel* programDescription() const { return m_programDescription; }
    QLabel* expires() const { return m_expires; }
    QPushButton* addToFavoritesButton() const { return m_addToFavorites; }
    QPushButton* removeFromFavoritesButton() const { return m_removeFromFavorites; }
    QPushButton* shareButton() const { return m_shareButton; }
    QPushButton* buyButton() const { return m_buyButton; }
    QPushButton* fundingButton() const { return m_fundingButton; }
    QPushButton* fundingDoneButton() const { return m_fundingDoneButton; }
    zrp::ui::WebPanel* fundingView() const { return m_fundingView; }
    QWidget* infoView() const { return m_infoView; }
    QWidget* infoViewFlipSide() const { return m_infoViewFlipSide; }
    TabBarViewiPad* tabBarView() const { return m_tabBarView; }
    SegmentedEpisodeSliderView* episodeSliderView() const { return m_slider; }
    QLabel* emptyMessage() const { return m_emptyMessage; }

    // Text cut to whole lines with an ellipsis, never mid-glyph; shown as plain text.
    static QString elidedLines(const QString& text, const QFont& font, int width, int maxLines);

protected:
    void resizeEvent(QResizeEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void layoutViews();
    void layoutInfo();
    void setDescription(QLabel* label, const QString& text, int maxLines);

    EpisodeViewDelegate* m_delegate;
    std::optional<VEXOEpisode> m_episode;
    std::optional<VEXOProgram> m_program;
    bool m_itemInFavorites = false;
    bool m_fundingVisible = false;
    bool m_fundingAvailable = false;
    int m_fundingContentHeight = 0;
    QString m_itemDescriptionText, m_programDescriptionText;
    std::shared_ptr<zrp::Timer> m_flip;

    ItemImageView* m_itemImage = nullptr;
    QWidget* m_playOverlay = nullptr;
    QLabel* m_runningTime = nullptr;
    QPushButton* m_programTitle = nullptr;
    QLabel* m_episodeTitle = nullptr;
    QLabel* m_itemDescription = nullptr;
    QLabel* m_programDescription = nullptr;
    QLabel* m_expires = nullptr;
    QPushButton* m_addToFavorites = nullptr;
    QPushButton* m_removeFromFavorites = nullptr;
    QPushButton* m_shareButton = nullptr;
    QPushButton* m_buyButton = nullptr;
    QPushButton* m_fundingButton = nullptr;
    QPushButton* m_fundingDoneButton = nullptr;
    zrp::ui::WebPanel* m_fundingView = nullptr;
    QWidget* m_infoViewContainer = nullptr;
    QWidget* m_infoView = nullptr;
    QWidget* m_infoViewFlipSide = nullptr;
    QWidget* m_buttonRow = nullptr;
    QWidget* m_typeToolbar = nullptr;
    TabBarViewiPad* m_tabBarView = nullptr;
    SegmentedEpisodeSliderView* m_slider = nullptr;
    QLabel* m_emptyMessage = nullptr;
};
