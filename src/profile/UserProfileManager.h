#pragma once

#include "catalog/VEXOEpisode.h"
#include "catalog/VEXOProgram.h"
#include "profile/KYRHistoryItem.h"

#include <QString>
#include <optional>

// The single road to the viewer's favorite programs and viewing history, and the one place that
// knows whether somebody is signed in. Screens never read the settings store's lists for these
// themselves: when accounts arrive, signing in switches this road to the account's profile and
// no caller changes.
//
// Signed out (the only state until accounts exist): favorites and history live in this device's
// settings store. The history keeps positions for this device, but an account's history entry
// (historyForVideo) exists only when signed in; a page reads the device's position with the
// video itself (UserDefaultsUtil::findEpisodeInHistory).
//
// Main thread.
class UserProfileManager
{
public:
    static UserProfileManager* sharedInstance();
    static void resetSharedInstance(); // tests

    // Somebody is signed in.
    bool loggedIn() const { return m_userName.has_value(); }
    const std::optional<QString>& userName() const { return m_userName; }
    // Tests: somebody signed in (a name) or nobody, until accounts can sign in for real.
    void setUserNameForTesting(const std::optional<QString>& name) { m_userName = name; }

    bool programInFavorites(const VEXOProgram& program) const;
    void addProgramToFavorites(const VEXOProgram& program);
    void removeProgramFromFavorites(const VEXOProgram& program);

    // Stores the video's position (its seekTime, whole seconds) and when it was watched.
    void addVideoToHistory(const VEXOEpisode& episode);
    // The account's entry for the video; none while signed out.
    std::optional<KYRHistoryItem> historyForVideo(const VEXOEpisode& episode) const;

private:
    UserProfileManager() = default;
    std::optional<QString> m_userName;
};
