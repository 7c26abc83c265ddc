#pragma once

#include "ImageRequestQueue.h"
#include "ProgramGridView.h"
#include "ProgramsHeaderView.h"
#include "ZRPProgramCelliPad.h"
#include "app/SectionViewController.h"
#include "app/TabBarViewiPad.h"
#include "catalog/VEXOClientAPI.h"

#include <QCache>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The "Programs" section: every program of the catalog as a grid of thumbnails under the tabs
// "Featured" (the network's own programs and the local station's), the station's own ("Local",
// only when it has any), "More" (every other producer) and "All Programs", which has a title
// search that narrows the grid as the viewer types. Touching a program opens its page.
class ProgramListViewController : public SectionViewController,
                                  public VEXOClientAPIDelegate,
                                  public ProgramsHeaderViewDelegate,
                                  public ZRPProgramCelliPadDelegate,
                                  public ProgramGridViewDataSource,
                                  public ImageRequestDelegate
{
    Q_OBJECT
public:
    static inline const QString kFeatured = QStringLiteral("Featured");
    static inline const QString kMore = QStringLiteral("More");
    static inline const QString kAllPrograms = QStringLiteral("All Programs");
    static inline const QString kFeaturedRequest = QStringLiteral("featured_programs");
    static inline const QString kMoreRequest = QStringLiteral("more_programs");
    static inline const QString kLocalRequest = QStringLiteral("local_programs");
    // Decoded thumbnails kept in memory, in kilobytes.
    static constexpr int kThumbnailCacheKB = 24 * 1024;

    explicit ProgramListViewController(bool searchEnabled = false, QObject* parent = nullptr);
    ~ProgramListViewController() override;

    Kind kind() const override { return Kind::ProgramList; }

    // Set before the view loads: open on "All Programs" with the search field active.
    bool searchEnabled() const { return m_searchEnabled; }
    void setSearchEnabled(bool on) { m_searchEnabled = on; }
    // The viewer's station, read at the first appearance; none: no station selected.
    std::optional<QString> selectedStationCallsign() const { return m_callsign; }
    void setSelectedStationCallsign(const std::optional<QString>& callsign) { m_callsign = callsign; }

    // VEXOClientAPIDelegate
    void didFindResults(const QString& requestId, const VEXOResults& results) override;
    void didFail(const QString& requestId, const zrp::Error& error) override;

    // A tab of the visible bar was chosen.
    void selectedItemChanged(int index);
    void selectSegment(const QString& name);

    // ProgramsHeaderViewDelegate
    void searchButtonTouched() override;
    void searchTextChanged(const QString& text) override;

    // ZRPProgramCelliPadDelegate
    void cellDidTapItemAtIndex(ZRPProgramCelliPad* cell, int index) override;

    // ProgramGridViewDataSource
    int numberOfRows() override;
    void configureCell(ZRPProgramCelliPad* cell, int row) override;

    // ImageRequestDelegate
    void downloadDidFinishDownloadingData(const QByteArray& data, const QString& identifier) override;

    VEXOClientAPI* vexoAPI() const { return m_vexoAPI; }
    bool listsCreated() const { return m_listsCreated; }
    bool isLoaded() const { return m_loaded; }
    QList<VEXOProgram> featuredPrograms() const { return records(m_featured); }
    QList<VEXOProgram> localPrograms() const { return records(m_local); }
    QList<VEXOProgram> myLocalPrograms() const { return records(m_myLocal); }
    QList<VEXOProgram> allPrograms() const { return records(m_all); }
    QList<VEXOProgram> currentPrograms() const { return records(m_current); }
    qsizetype currentProgramCount() const { return m_current.size(); }
    QString selectedStationName() const { return m_selectedStationName; }
    QStringList defaultButtonNames() const { return m_defaultButtonNames; }
    QStringList extendedButtonNames() const;
    bool featuredTabSelected() const { return m_featuredTabSelected; }
    bool myLocalTabSelected() const { return m_myLocalTabSelected; }
    bool localTabSelected() const { return m_localTabSelected; }
    bool azTabSelected() const { return m_azTabSelected; }
    QString currentSegment() const { return m_currentSegment; }
    QString currentSearchText() const { return m_currentSearchText; }
    int numberOfProgramPerCell() const { return m_perRow; }
    ProgramsHeaderView* headerView() const { return m_headerView; }
    TabBarViewiPad* defaultTabBarView() const { return m_defaultTabBarView; }
    TabBarViewiPad* extendedTabBarView() const { return m_extendedTabBarView; }
    ProgramGridView* gridView() const { return m_gridView; }
    ImageRequestQueue* imageRequests() const { return m_requests; }
    // Results dropped because a later search (or a tab change) came after them.
    int staleResultsDropped() const { return m_staleResultsDropped; }
    bool isSearching() const { return m_appliedGeneration != m_searchGeneration; }

    // Tests hold a search on its worker thread to make it finish late; called there with the
    // search's text before it filters.
    static void setFilterHookForTesting(std::function<void(const QString&)> hook);

signals:
    // The grid shows a new list (a tab, a finished load or a search result).
    void gridReloaded();

protected:
    QWidget* loadView() override;
    void viewDidUnload() override;
    void viewWillAppear(bool animated) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QList<VEXOProgram> records(const QList<int>& indexes) const;
    QList<int> append(const QList<VEXOProgram>& programs);
    void programsDidLoad();
    void releaseClient();
    void hideLoading();
    TabBarViewiPad* visibleTabBar() const;
    const QList<int>& shownList() const;
    void reloadGrid(bool toTop);
    void layoutViews();
    void updateProgramsPerRow();
    void startSearch(const QString& text);
    void applySearchResult(quint64 generation, const QList<int>& result);
    void openItem(int index);
    void leaveGrid();

    bool m_searchEnabled = false;
    std::optional<QString> m_callsign;
    QPointer<VEXOClientAPI> m_vexoAPI;

    // Every program received, in arrival order; the lists hold positions in it.
    QList<VEXOProgram> m_records;
    QList<int> m_featured, m_local, m_myLocal, m_all, m_current;
    // The folded titles of m_all, built once loading ends; read by searches on other threads.
    std::shared_ptr<const std::vector<std::u32string>> m_allTitles;
    bool m_listsCreated = false;
    bool m_loaded = false;

    const QString m_selectedStationName = QStringLiteral("Local");
    const QStringList m_defaultButtonNames{kFeatured, kMore, kAllPrograms};
    bool m_featuredTabSelected = false;
    bool m_myLocalTabSelected = false;
    bool m_localTabSelected = false;
    bool m_azTabSelected = false;
    QString m_currentSegment;
    QString m_currentSearchText;
    int m_perRow = 3;

    quint64 m_searchGeneration = 0;
    quint64 m_appliedGeneration = 0;
    int m_staleResultsDropped = 0;

    QPointer<ProgramsHeaderView> m_headerView;
    QPointer<TabBarViewiPad> m_defaultTabBarView;
    QPointer<TabBarViewiPad> m_extendedTabBarView;
    QPointer<ProgramGridView> m_gridView;
    QPointer<QWidget> m_root;
    ImageRequestQueue* m_requests = nullptr;
    QImage cacheThumbnail(int record, const QImage& image); // the image as kept
    QCache<int, QImage> m_thumbnails;                       // by record, decoded and scaled once
};
