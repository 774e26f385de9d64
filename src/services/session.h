#pragma once

#include <QCoroTask>

#include <functional>

namespace orvanta {

// The steps of signing out, in the order they run. The real ones by default; tests record.
struct SignOutSteps
{
    std::function<QCoro::Task<void>()> stopPlayer;
    std::function<QCoro::Task<void>()> forgetToken;
    std::function<QCoro::Task<void>()> clearOfflineLibrary;
    std::function<void()> clearFavorites;
    // Leaves for the sign-in screen (the offline library is cleared already).
    std::function<void()> leave;

    // The person's own sign-out: the music stops and the queue is emptied, so neither the tray,
    // the media controls nor the next account find this one's tracks.
    static SignOutSteps real();
    // After the service ended the session: the same clean-up, but the music already playing
    // plays on (the queue goes at the next sign-in), and the sign-in screen is shown already.
    static SignOutSteps afterExpiry();
};

// Runs the steps in order. It ends on the sign-in screen whatever became of the screen that
// asked (a layout change may replace it while the steps run).
QCoro::Task<void> signOut(SignOutSteps steps);

// After a successful sign-in or registration, whatever the layout: a queue left by an earlier
// session is emptied and this account's favourites are loaded.
QCoro::Task<void> afterSignIn();

} // namespace orvanta
