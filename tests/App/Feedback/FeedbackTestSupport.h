#pragma once
// What the feedback model and window tests share: a submission client the test answers,
// and the sample environment a report is built from.
#include "Data/Feedback/FeedbackCrashFixtures.h"
#include "Data/Feedback/FeedbackReport.h"
#include "Data/Feedback/FeedbackSubmission.h"

#include <gtest/gtest.h>

#include <deque>

namespace pictokey::testing {

// A submission client whose answers the test gives.
class FakeSubmission final : public FeedbackSubmitting {
public:
    std::shared_ptr<FeedbackSubmissionCancellation> submit(const FeedbackReport& report, Completion completion) override
    {
        sent.append(report);
        pending.push_back(std::move(completion));
        return std::make_shared<FeedbackSubmissionCancellation>();
    }
    void answer(const FeedbackSubmissionOutcome& outcome)
    {
        ASSERT_FALSE(pending.empty());
        auto completion = std::move(pending.front());
        pending.pop_front();
        completion(outcome);
    }

    QList<FeedbackReport> sent;
    std::deque<Completion> pending;
};

inline FeedbackEnvironment sampleEnvironment(bool listen, bool control, bool keyboardReady)
{
    using namespace Qt::StringLiterals;
    FeedbackEnvironment environment;
    environment.appVersion = u"1.4.0"_s;
    environment.appBuild = u"27"_s;
    environment.bundleID = teamTestBundleID();
    environment.macOS = u"Debian GNU/Linux 12 (Linux 6.1)"_s;
    environment.architecture = u"x86_64"_s;
    environment.listenAuthorized = listen;
    environment.controlAuthorized = control;
    environment.keyboardReady = keyboardReady;
    return environment;
}

} // namespace pictokey::testing
