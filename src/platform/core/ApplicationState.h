#pragma once

#include <QString>

namespace zrp {

// The application's state as the platform reports it, and the notifications posted on the
// default NotificationCenter when it changes. The application delegate is the one writer;
// libraries that cannot include the application (the player) observe them.
namespace ApplicationState {

enum State
{
    Active = 0,
    Inactive = 1,
    Background = 2
};

// Posted before the application leaves the foreground (minimised, hidden).
inline const QString WillResignActiveNotification =
    QStringLiteral("ZRPApplicationWillResignActiveNotification");
// Posted once the application is back in the foreground, and once right after the launch.
inline const QString DidBecomeActiveNotification =
    QStringLiteral("ZRPApplicationDidBecomeActiveNotification");

State state(); // Active until the delegate says otherwise
bool isActive();

// The delegate's side: records the new state and posts the matching notification (main thread).
void willResignActive(State next = Background);
void didBecomeActive();
// Records a state without posting (tests, and a launch that starts hidden).
void setState(State state);

} // namespace ApplicationState
} // namespace zrp
