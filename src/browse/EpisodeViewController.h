#pragma once

#include "EpisodeView.h"
#include "ImageRequestQueue.h"
#include "ModalWebViewController.h"
#include "SegmentedEpisodeSliderView.h"
#include "app/SectionViewController.h"
#include "catalog/VEXOClientAPI.h"
#include "core/Clock.h"
#include "player/ZRPVideoPlayerController.h"

#include <QImage>
#include <QPointer>
#include <QStringList>
#include <memory>
#include <optional>

class EpisodeThumbnailView;
class QLabel;

// The page of a program (program mode) or of one of its videos (video mode): the item with its
// image, texts, favorites, share, buy and funders, and below it every video of the program in
// the categories "Full Length", "Shorts", "Previews" and "Expiring Soon". The hub hands it a
// new program or video of the same program instead of opening another page.
class EpisodeViewController : public SectionViewController,
                              public VEXOClientAPIDelegate,
                              public ImageRequestDelegate,
                              public EpisodeViewDelegate,
                              public ModalWebViewDelegate,
                              public zrp::ZRPVideoPlayerControllerDelegate
{
    Q_OBJECT
public:
    static inline const QString kEpisodesRequest = QStringLiteral("episodes");
    static inline const QString kFullLength = QStringLiteral("Full Length");
    static inline const QString kShorts = QStringLiteral("Shorts");
    static inline const QString kPreviews = QStringLiteral("Previews");
    static inline const QString kExpiringSoon = QStringLiteral("Expiring Soon");
    static constexpr int kExpiringWithinDays = 4;
    // A funders answer larger than this is not a snippet: it is ignored.
    static constexpr qint64 kMaxFundingBytes = 64 * 1024;
    static inline const QString kNoFundersMark = QStringLiteral("817-grey.gif");
    static constexpr qint64 kFlightDelayMs = 1000;
    static constexpr qint64 kFlightMs = 300;
    static constexpr qint64 kFavoriteFlightDelayMs = 1000;
    static constexpr qint64 kFavoriteFlightMs = 6000;
    static constexpr qint64 kFavoriteHighlightMs = 250;
    // The page's own callbacks on the player's tracker are registered under this name.
    static inline const QString kTrackingSystem = QStringLiteral("EpisodeViewController");
    // While content plays its position goes to the history this often, so that a crash or a
    // power cut loses no more of the viewer's place.
    static constexpr qint64 kPositionSaveIntervalMs = 10000;

    explicit EpisodeViewController(const VEXOProgram& program, QObject* parent = nullptr);
    explicit EpisodeViewController(const VEXOEpisode& episode, QObject* parent = nullptr);
    ~EpisodeViewController() override;

    Kind kind() const override { return Kind::Episode; }
    std::optional<VEXOEpisode> pageEpisode() const override { return m_episode; }
    std::optional<VEXOProgram> pageProgram() const override;

    const std::optional<VEXOProgram>& program() const { return m_program; }
    const std::optional<VEXOEpisode>& episode() const { return m_episode; }
    // The program the page is about, in either mode.
    std::optional<VEXOProgram> currentProgram() const;

    // Re-show the page for another item of its program (the hub).
    void setProgramData(const VEXOProgram& program);
    void setEpisodeData(const VEXOEpisode& episode);
    // Select the category tab of a video's type, and the slider follows it.
    void selectCategoryForEpisode(const VEXOEpisode& episode);

    EpisodeView* episodeView();
    VEXOClientAPI* vexoAPI() const { return m_vexoAPI; }
    QStringList buttonNames() const { return m_buttonNames; }
    const SegmentedEpisodeSliderView::Segments& categories() const { return m_categories; }
    bool videosLoaded() const { return m_videosLoaded; }
    bool episodeInFavorites() const { return m_episodeInFavorites; }
    bool sliderAnimationPlaying() const { return m_sliderAnimationPlaying; }
    QImage itemImageData() const { return m_itemImageData; }
    QWidget* flyingImage() const { return m_flyingImage; }
    QString fundingHTML() const { return m_fundingHTML; }
    bool fundingRequestPending() const { return bool(m_fundingTask); }
    ModalWebViewController* modalWebView() const { return m_modalWebView; }
    ImageRequestQueue* requests() const { return m_requests; }

    // The category of a video's type: "Shorts", "Previews", "Full Length", or "" for any other.
    static QString categoryForVideoType(const QString& videoType);
    // The funders address of a program (and of a video in video mode) with a fresh random number.
    static QUrl fundingURL(const QString& programNolaRoot, const std::optional<QString>& videoNolaRoot,
                           quint32 random);
    // The page the funders snippet is shown in.
    static QString fundingPage(const QString& snippet);
    // Whether an answer of the funders service is a usable text snippet.
    static bool isUsableFundingAnswer(const zrp::HttpResponse& response, QString* text);

    // VEXOClientAPIDelegate
    void didFindResults(const QString& requestId, const VEXOResults& results) override;
    void didFail(const QString& requestId, const zrp::Error& error) override;
    // ImageRequestDelegate
    void downloadDidFinishDownloadingData(const QByteArray& data, const QString& identifier) override;
    // EpisodeViewDelegate
    void didTouchItemImage() override;
    void didTouchProgramTitle() override;
    void didTouchShareButton() override;
    void didTouchBuyButton() override;
    void didChangeEpisodeInFavourites(bool inFavorites) override;
    void didChangeSelectedSegmentIndex(int index) override;
    void didTouchFundingButton() override;
    void didTouchFundingDoneButton() override;
    // ModalWebViewDelegate: a funder's page closed.
    void closeModalWebView(QObject* sender) override;

    // Keeping the viewer's place in the video: a stop at the player's position (or at a given
    // one, whole seconds; 0 or less keeps the video's last position), an end (-1), and the
    // position read back from the account's history. Previews are never recorded.
    void saveVideoPlaybackTime();
    void saveVideoPlaybackTime(int positionSeconds);
    void updateVideoTimeHistory(int positionSeconds);
    void updateVideoHistory();

    // The player: made on the first play and kept.
    zrp::ZRPVideoPlayerController* player() const { return m_player; }
    // The player went away (it may say so twice for one launch).
    void videoPlayerDismissed() override;
    bool isPositionSaving() const { return bool(m_positionTimer); }
    bool isVideoPlayerPresented() const { return m_videoPlayerPresented; }

protected:
    QWidget* loadView() override;
    void viewDidLoad() override;
    void viewDidUnload() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

private:
    void setEpisode(const VEXOEpisode& episode);
    void loadFundingViewAndImage();
    void requestFunding();
    void fundingAnswered(const zrp::HttpResponse& response, const zrp::Error& error);
    void loadFundingPageIfNeeded();
    void fundingPageLoaded();
    void openFunderLink(const QUrl& url);
    void cancelItemRequests();
    void showItemImage(const QImage& image);
    void sliderItemTapped(const QVariant& item, QObject* itemView);
    void flyThumbnail(const QImage& image, EpisodeThumbnailView* thumbnail);
    void endFlight();
    void releaseClient();
    void hideLoading(bool animated);
    void observe();
    void stopObserving();
    void favoritesCleared();
    void configureVideoPlayerTracker();
    void applicationWillResignActive();
    void applicationDidBecomeActive();
    void savePlayingPosition();
    void stopPositionSaving();
    static bool isPreview(const VEXOEpisode& episode);
    VEXOEpisode* keptVideo();

    std::optional<VEXOProgram> m_program;
    std::optional<VEXOEpisode> m_episode;
    QPointer<VEXOClientAPI> m_vexoAPI;
    QStringList m_buttonNames;
    SegmentedEpisodeSliderView::Segments m_categories;
    bool m_videosLoaded = false;
    ImageRequestQueue* m_requests = nullptr;
    QPointer<zrp::HttpTask> m_fundingTask;
    bool m_episodeInFavorites = false;
    bool m_sliderAnimationPlaying = false;
    QImage m_itemImageData;
    QString m_fundingHTML;
    QString m_loadedFundingHTML; // what the funders view holds
    bool m_fundingLoading = false;
    QPointer<ModalWebViewController> m_modalWebView;
    QPointer<EpisodeView> m_episodeView;
    QPointer<QWidget> m_flyingImage;
    std::shared_ptr<zrp::Timer> m_flight;
    bool m_observing = false;
    QPointer<zrp::ZRPVideoPlayerController> m_player;
    QPointer<QObject> m_desktopControls;
    std::shared_ptr<zrp::Timer> m_positionTimer;
    int m_lastSavedPosition = -1;
    std::optional<VEXOEpisode> m_playedEpisode; // while the player is up
    bool m_videoPlayerPresented = false;
};
