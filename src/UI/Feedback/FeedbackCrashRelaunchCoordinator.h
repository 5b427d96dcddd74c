#pragma once
#include "Data/Feedback/FeedbackReport.h"

#include <QString>
#include <functional>

namespace pictokey {

// Offers a recent crash of the program once per launch, in the team-test build with a
// report endpoint. Main thread.
class FeedbackCrashRelaunchCoordinator {
public:
    using Review = std::function<void(const FeedbackCrashOffer& offer)>;

    static FeedbackCrashRelaunchCoordinator& shared();

    // At most once per launch; `onReview` runs on the main thread when the user chooses to
    // review an offer. Whether this call was the launch's check in a build that offers crashes
    // (nothing is offered yet: the search for reports comes with the crash prompt).
    bool checkIfEnabled(Review onReview);

    // Whether this build offers crashes: the team-test identifier and a configured endpoint.
    static bool isEnabled(const QString& bundleID, const QString& endpoint);

    bool hasChecked() const { return checked_; }

private:
    bool checked_ = false;
    Review onReview_;
};

} // namespace pictokey
