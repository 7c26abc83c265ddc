/*
 * Lazily creates the process-wide profile manager and forwards favorites and history calls to
 * UserDefaultsUtil's device store. No method here consults the signed-in name, so every call
 * reaches the device store whatever userName holds.
 */
#include "UserProfileManager.h"

#include "profile/UserDefaultsUtil.h"

#include <memory>

namespace {
std::unique_ptr<UserProfileManager>& instance()
{
    static std::unique_ptr<UserProfileManager> manager;
    return manager;
}
} // namespace

UserProfileManager* UserProfileManager::sharedInstance()
{
    // Built on first use; after resetSharedInstance the next call builds a fresh manager.
    if (!instance())
        instance().reset(new UserProfileManager());
    return instance().get();
}

void UserProfileManager::resetSharedInstance()
{
    instance().reset();
}

bool UserProfileManager::programInFavorites(const VEXOProgram& program) const
{
    return UserDefaultsUtil::programInFavorites(program);
}

void UserProfileManager::addProgramToFavorites(const VEXOProgram& program)
{
    UserDefaultsUtil::addProgramToFavorites(program);
}

void UserProfileManager::removeProgramFromFavorites(const VEXOProgram& program)
{
    UserDefaultsUtil::removeProgramFromFavorites(program);
}

void UserProfileManager::addVideoToHistory(const VEXOEpisode& episode)
{
    // A video with no seekTime is stored at position 0.
    UserDefaultsUtil::addEpisode(episode, episode.seekTime().value_or(0));
}

std::optional<KYRHistoryItem> UserProfileManager::historyForVideo(const VEXOEpisode&) const
{
    return std::nullopt; // only an account keeps history entries
}
