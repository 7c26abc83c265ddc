/*
 * Declares the station list page as the DTV client's delegate, the table's data source and the
 * logos' delegate at once, so load answers, row building and logo arrival all land on one object.
 * Its state is the station list, a two-phase load flag with a per-station feed cursor, the chosen
 * row's index, a callsign-keyed logo cache and a failure flag that picks the message.
 */
#pragma once

#include "ZRPImageView.h"
#include "schedule/DTVClientAPI.h"
#include "schedule/DTVStation.h"
#include "ui/TableView.h"
#include "ui/ViewController.h"

#include <QHash>
#include <QImage>
#include <QPointer>
#include <memory>

class QLabel;

namespace zrp::ui {
class ActivityIndicatorView;
}

// The "Stations" page of the settings popover: the stations of the zip code, loaded with each
// station's feeds for the selected day one station after another, shown by their logos; a
// touch picks the local station.
class StationsTableViewController : public zrp::ui::ViewController,
                                    public DTVClientAPIDelegate,
                                    public zrp::ui::TableViewDataSource,
                                    public ZRPImageViewDelegate
{
    Q_OBJECT
public:
    // Used both for each row's height and for computing the popover height.
    static constexpr int kRowHeight = 80;
    static constexpr int kPopoverWidth = 320;
    // Cap on the popover height; longer lists scroll inside it.
    static constexpr int kMaxPopoverHeight = 645;

    explicit StationsTableViewController(QObject* parent = nullptr);
    ~StationsTableViewController() override;

    void loadFeeds();
    void selectStationWithIndex(int row);
    void presentScheduleView();
    void adjustFrameSize();
    void didSelectRowAtIndexPath(const zrp::ui::IndexPath& path);

    void didFindResults(const DTVResults& results) override;
    void didFail(const zrp::Error& error) override;
    void imageDidLoad(ZRPImageView* view) override;

    // The station-image service's address of a callsign's logo.
    static QUrl logoURL(const QString& callsign);

    const QList<DTVStation>& stations() const { return m_stations; }
    DTVClientAPI* dtvAPI() const { return m_dtvAPI; }
    bool loadedStations() const { return m_loadedStations; }
    int numberOfStationFeedsLoaded() const { return m_numberOfStationFeedsLoaded; }
    int selectedStationIndex() const { return m_selectedStationIndex; }
    const QHash<QString, QImage>& stationLogos() const { return m_stationLogos; }
    bool isLoading() const;
    zrp::ui::TableView* tableView() const { return m_table; }
    QLabel* messageLabel() const { return m_message; }
    // The check-marked row, -1 when none.
    int checkedRow() const;

    // The table has a single section whose row count follows m_stations.
    int numberOfRowsInSection(zrp::ui::TableView*, int) override { return int(m_stations.size()); }
    QWidget* cellForRowAtIndexPath(zrp::ui::TableView* table, const zrp::ui::IndexPath& path) override;
    int heightForRowAtIndexPath(zrp::ui::TableView*, const zrp::ui::IndexPath&) override
    {
        return kRowHeight;
    }

protected:
    QWidget* loadView() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    QSize preferredViewSize() const override { return QSize(320, 400); }

private:
    void finishLoading();
    void requestVisibleLogos();
    void setMessage(const QString& text);
    bool scrolling() const;

    QList<DTVStation> m_stations;
    // The QPointer reads null once the client has been destroyed.
    QPointer<DTVClientAPI> m_dtvAPI;
    // False while the station list is awaited, true once feed requests are under way or cached
    // stations are in use.
    bool m_loadedStations = false;
    // Index of the station whose feeds are awaited; it equals the station count once all have
    // arrived.
    int m_numberOfStationFeedsLoaded = 0;
    // -1 until a station is chosen on this appearance.
    int m_selectedStationIndex = -1;
    QHash<QString, QImage> m_stationLogos;
    zrp::ui::TableView* m_table = nullptr;
    QLabel* m_message = nullptr;
    zrp::ui::ActivityIndicatorView* m_indicator = nullptr;
    // Set by didFail and cleared by loadFeeds; finishLoading shows the failure message while it is
    // set.
    bool m_failed = false;
};
