#pragma once

#include "catalog/VEXOEpisode.h"
#include "catalog/VEXOProgram.h"
#include "schedule/DTVAirdate.h"
#include "social/ShareKit.h"
#include "ui/ActionSheet.h" // ShareKit keeps one in an inline accessor: it must be complete

#include <QMap>
#include <QString>
#include <QUrl>
#include <optional>

// The texts a program, a video or an airdate is shared with: the e-mail subject and HTML body, the
// Facebook post's name and description, the short text of a tweet, and the two values the
// share event is recorded with ("shareTypeEvent", "shareDetailEvent").
class ZRPShareableItem
{
public:
    static ZRPShareableItem initWithProgram(const VEXOProgram& program);
    static ZRPShareableItem initWithEpisode(const VEXOEpisode& episode);
    // The airdate's texts name the selected feed of the station selection.
    static ZRPShareableItem initWithAirdate(const DTVAirdate& airdate);

    const std::optional<VEXOProgram>& program() const { return m_program; }
    const std::optional<VEXOEpisode>& episode() const { return m_episode; }
    const std::optional<DTVAirdate>& airdate() const { return m_airdate; }

    // Fills shareDictionary, shareTitle and shareURL. Never fails: missing parts are empty.
    void createShareData();
    // The item for the sharing kit: a link when there is a page to link to, else a text; every
    // entry of the dictionary rides along as a custom value.
    zrp::ShareItem createSharingItem();

    const QMap<QString, QString>& shareDictionary() const { return m_shareDictionary; }
    const QString& shareTitle() const { return m_shareTitle; }
    const std::optional<QUrl>& shareURL() const { return m_shareURL; }

    static QString accountHandle(); // configuration: an at-sign and a name
    static QString videoSiteURL();  // configuration
    // Double quotes become apostrophes: the Facebook texts are quoted by the service.
    static QString shortText(const QString& text);
    // Every leading "0" removed: "009" gives "9", "000" the empty text.
    static QString stripLeadingZeroes(const QString& text);

private:
    ZRPShareableItem() = default;
    void createEpisodeData(const VEXOEpisode& episode);
    void createProgramData(const VEXOProgram& program);
    void createAirdateData(const DTVAirdate& airdate);

    std::optional<VEXOProgram> m_program;
    std::optional<VEXOEpisode> m_episode;
    std::optional<DTVAirdate> m_airdate;
    QMap<QString, QString> m_shareDictionary;
    QString m_shareTitle;
    std::optional<QUrl> m_shareURL;
};
