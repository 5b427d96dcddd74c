#pragma once
// What the shell asks of the feedback window and of the crash prompt. Both are widgets, so the shell sees them
// only through these; main.cpp hands in FeedbackWindowController::shared() and
// FeedbackCrashRelaunchCoordinator::shared().
#include "Data/Feedback/FeedbackReport.h"

#include <functional>
#include <optional>

namespace pictokey {

class FeedbackWindowShowing {
public:
    virtual ~FeedbackWindowShowing() = default;
    // Shows the window (made once, its draft kept), with the permission states and the keyboard's readiness of
    // the moment, attaching the offer when one is given.
    virtual void show(bool listenAuthorized, bool controlAuthorized, bool keyboardReady,
                      const std::optional<FeedbackCrashOffer>& crashOffer) = 0;
};

class FeedbackCrashChecking {
public:
    using Review = std::function<void(const FeedbackCrashOffer& offer)>;
    virtual ~FeedbackCrashChecking() = default;
    // Once per launch, in the build that offers crashes; `onReview` runs when the user chooses to review one.
    virtual void checkIfEnabled(Review onReview) = 0;
};

} // namespace pictokey
