#pragma once
// After a relaunch the team-test build that can submit reports offers the newest unseen crash once, in a small
// window; reviewing it opens the feedback window with its summary attached.
#include "App/Feedback/FeedbackWindowShowing.h"
#include "Data/Feedback/FeedbackReport.h"
#include "Data/Feedback/FeedbackSubmission.h"

#include <QDateTime>
#include <QPointer>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace pictokey {

class KeyValueStore;
class MainQueue;

class FeedbackCrashRelaunchCoordinator final : public FeedbackCrashChecking {
public:
    using Scanner = std::function<std::optional<FeedbackCrashOffer>(const QString& folder, const QString& bundleID,
                                                                    const QSet<QString>& seen, const QDateTime& now)>;

    // Empty fields are the running program's.
    struct Environment {
        std::function<std::optional<FeedbackSubmissionConfiguration>()> configuration;
        std::optional<QString> bundleID;
        KeyValueStore* defaults = nullptr;
        std::optional<QString> folder; // the crash writer's reports folder
        Scanner scanner;               // FeedbackCrashRelaunchScanner::offer
        MainQueue* mainQueue = nullptr;
        std::function<void(std::function<void()>)> background; // a thread of Qt's pool
    };

    FeedbackCrashRelaunchCoordinator();
    explicit FeedbackCrashRelaunchCoordinator(Environment environment);
    ~FeedbackCrashRelaunchCoordinator() override;
    FeedbackCrashRelaunchCoordinator(const FeedbackCrashRelaunchCoordinator&) = delete;
    FeedbackCrashRelaunchCoordinator& operator=(const FeedbackCrashRelaunchCoordinator&) = delete;

    static FeedbackCrashRelaunchCoordinator& shared();

    // At most once per launch, and only in the team-test build with a submission configuration: scans off the
    // main thread, records the offer as made, then shows the prompt. Returns at once; reports nothing.
    void checkIfEnabled(Review onReview) override;

    bool checkedThisLaunch() const { return checkedThisLaunch_; }
    // The prompt while one is shown (kept, hidden, after it is closed until the next one replaces it).
    QWidget* window() const { return window_; }

private:
    void present(const FeedbackCrashOffer& offer, Review onReview);

    Environment environment_;
    bool checkedThisLaunch_ = false;
    QPointer<QWidget> window_;
    std::shared_ptr<int> alive_;
};

} // namespace pictokey
