#include "UI/Feedback/FeedbackCrashRelaunchCoordinator.h"

#include "App/Shell/BuildFlavour.h"
#include "Foundation/Bundle.h"

namespace pictokey {

FeedbackCrashRelaunchCoordinator& FeedbackCrashRelaunchCoordinator::shared()
{
    static FeedbackCrashRelaunchCoordinator coordinator;
    return coordinator;
}

bool FeedbackCrashRelaunchCoordinator::isEnabled(const QString& bundleID, const QString& endpoint)
{
    return BuildFlavours::isTeamTest(bundleID) && !endpoint.trimmed().isEmpty();
}

bool FeedbackCrashRelaunchCoordinator::checkIfEnabled(Review onReview)
{
    if (checked_)
        return false;
    checked_ = true;
    if (!isEnabled(Bundle::main().bundleIdentifier(), Bundle::feedbackReportEndpoint()))
        return false;
    onReview_ = std::move(onReview);
    return true;
}

} // namespace pictokey
