#include "ApplicationState.h"

#include "NotificationCenter.h"

#include <atomic>

namespace zrp::ApplicationState {

namespace {
std::atomic<int> g_state{Active};
}

State state()
{
    return State(g_state.load());
}

bool isActive()
{
    return state() == Active;
}

void setState(State s)
{
    g_state.store(s);
}

void willResignActive(State next)
{
    // Observers see the application as no longer active, as the platform has it at this point.
    setState(next);
    NotificationCenter::defaultCenter().post(WillResignActiveNotification);
}

void didBecomeActive()
{
    setState(Active);
    NotificationCenter::defaultCenter().post(DidBecomeActiveNotification);
}

} // namespace zrp::ApplicationState
