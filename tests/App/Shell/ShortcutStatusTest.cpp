#include "App/Shell/ShortcutStatus.h"

#include "Foundation/Clock.h"
#include "Foundation/MainQueue.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace pictokey;
using namespace Qt::StringLiterals;

namespace {

// A reader whose answers the test sets, counting how often the system would be asked.
struct ScriptedReader final : PermissionStatusReading {
    PermissionAccessSnapshot answer;
    mutable int reads = 0;
    PermissionAccessSnapshot snapshot() const override
    {
        ++reads;
        return answer;
    }
};

class ShortcutStatusTest : public ::testing::Test {
protected:
    ShortcutStatusTest() : queue(clock)
    {
        reader->answer = {PermissionAuthorization::Granted, PermissionAuthorization::Granted};
    }

    std::unique_ptr<ShortcutStatus> makeStatus()
    {
        ShortcutStatus::Environment environment;
        environment.reader = reader;
        environment.preflight = [this](std::function<void()> work) { pendingReads.push_back(std::move(work)); };
        environment.mainQueue = &queue;
        return std::make_unique<ShortcutStatus>(std::move(environment));
    }

    // Runs the reads handed to the preflight queue, then what they posted to the main queue.
    void finishReads()
    {
        auto reads = std::move(pendingReads);
        pendingReads.clear();
        for (auto& read : reads)
            read();
        queue.runUntilIdle();
    }

    ManualClock clock;
    VirtualMainQueue queue;
    std::shared_ptr<ScriptedReader> reader = std::make_shared<ScriptedReader>();
    std::vector<std::function<void()>> pendingReads;
};

} // namespace

TEST_F(ShortcutStatusTest, CreationReadsBothPermissionsOnceAtOnce)
{
    reader->answer = {PermissionAuthorization::Unknown, PermissionAuthorization::Granted};
    const auto status = makeStatus();
    EXPECT_EQ(reader->reads, 1);
    EXPECT_EQ(status->listenAccess(), PermissionAuthorization::Unknown);
    EXPECT_TRUE(status->controlAuthorized());
    EXPECT_FALSE(status->keyboardReady());
    EXPECT_FALSE(status->listenOnlySafetyMode());
    EXPECT_FALSE(status->requiresInputMonitoring());
    EXPECT_TRUE(status->recoveryMessage().isEmpty());
    EXPECT_FALSE(status->triggerDetectedAt().has_value());
    EXPECT_FALSE(status->refreshInFlight());
}

TEST_F(ShortcutStatusTest, RefreshesInQuickSuccessionShareOneReadAndCompleteInOrderAfterTheUpdate)
{
    const auto status = makeStatus();
    reader->answer = {PermissionAuthorization::Denied, PermissionAuthorization::Denied};
    std::vector<int> order;
    std::vector<bool> controlSeen;
    for (int i = 1; i <= 3; ++i) {
        status->refresh([&, i] {
            order.push_back(i);
            controlSeen.push_back(status->controlAuthorized());
        });
    }
    EXPECT_TRUE(status->refreshInFlight());
    EXPECT_EQ(pendingReads.size(), 1u);
    finishReads();
    EXPECT_EQ(reader->reads, 2); // creation, then the one shared read
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(controlSeen, (std::vector<bool>{false, false, false}));
    EXPECT_EQ(status->listenAccess(), PermissionAuthorization::Denied);
    EXPECT_FALSE(status->refreshInFlight());
    finishReads();
    EXPECT_EQ(order.size(), 3u);
}

TEST_F(ShortcutStatusTest, AnUnchangedReadAssignsNothingWhileAChangedOneNotifiesOnlyItsField)
{
    const auto status = makeStatus();
    QSignalSpy listenSpy(status.get(), &ShortcutStatus::listenAccessChanged);
    QSignalSpy controlSpy(status.get(), &ShortcutStatus::controlAuthorizedChanged);
    status->refresh();
    finishReads();
    EXPECT_EQ(listenSpy.count(), 0);
    EXPECT_EQ(controlSpy.count(), 0);

    reader->answer.listen = PermissionAuthorization::Unknown;
    status->refresh();
    finishReads();
    EXPECT_EQ(listenSpy.count(), 1);
    EXPECT_EQ(controlSpy.count(), 0);
}

TEST_F(ShortcutStatusTest, ShellAssignmentsNotifyEvenWhenTheValueIsEqual)
{
    const auto status = makeStatus();
    QSignalSpy safeSpy(status.get(), &ShortcutStatus::listenOnlySafetyModeChanged);
    QSignalSpy messageSpy(status.get(), &ShortcutStatus::recoveryMessageChanged);
    status->setListenOnlySafetyMode(false);
    status->setListenOnlySafetyMode(false);
    status->setRecoveryMessage(QString());
    EXPECT_EQ(safeSpy.count(), 2);
    EXPECT_EQ(messageSpy.count(), 1);
}

TEST_F(ShortcutStatusTest, ARefreshFromInsideACompletionStartsASecondRead)
{
    const auto status = makeStatus();
    bool secondDone = false;
    status->refresh([&] { status->refresh([&] { secondDone = true; }); });
    finishReads();
    EXPECT_TRUE(status->refreshInFlight());
    EXPECT_FALSE(secondDone);
    ASSERT_EQ(pendingReads.size(), 1u);
    finishReads();
    EXPECT_TRUE(secondDone);
    EXPECT_EQ(reader->reads, 3);
}

TEST_F(ShortcutStatusTest, AReadFinishingAfterTheStatusIsGoneIsDropped)
{
    auto status = makeStatus();
    bool completed = false;
    status->refresh([&] { completed = true; });
    status.reset();
    finishReads();
    EXPECT_FALSE(completed);
}

TEST(PermissionReadiness, RequiredMissingAndFullyReadyFollowTheTwoPermissions)
{
    using A = PermissionAuthorization;
    struct Case {
        A listen;
        A control;
        bool requiresInputMonitoring;
        bool keyboardReady;
        bool requiredMissing;
        bool fullyReady;
    };
    const Case cases[] = {
        {A::Denied, A::Granted, false, true, false, true},  {A::Denied, A::Granted, false, false, false, false},
        {A::Denied, A::Granted, true, true, true, false},   {A::Unknown, A::Granted, true, true, true, false},
        {A::Unknown, A::Granted, false, true, false, true}, {A::Granted, A::Granted, true, true, false, true},
        {A::Granted, A::Denied, false, true, true, false},
    };
    for (const Case& c : cases) {
        const PermissionReadiness readiness{c.listen, c.control, c.requiresInputMonitoring, c.keyboardReady};
        EXPECT_EQ(readiness.requiredMissing(), c.requiredMissing)
            << toString(c.listen).toStdString() << " " << toString(c.control).toStdString();
        EXPECT_EQ(readiness.fullyReady(), c.fullyReady)
            << toString(c.listen).toStdString() << " " << toString(c.control).toStdString();
    }
}

TEST_F(ShortcutStatusTest, ReadinessCopiesTheFieldsAndNeverCallsControlUnknown)
{
    reader->answer = {PermissionAuthorization::Unknown, PermissionAuthorization::Denied};
    const auto status = makeStatus();
    status->setRequiresInputMonitoring(true);
    status->setKeyboardReady(true);
    PermissionReadiness readiness = status->readiness();
    EXPECT_EQ(readiness.listen, PermissionAuthorization::Unknown);
    EXPECT_EQ(readiness.control, PermissionAuthorization::Denied);
    EXPECT_TRUE(readiness.requiresInputMonitoring);
    EXPECT_TRUE(readiness.keyboardReady);
    EXPECT_TRUE(readiness.requiredMissing());

    // A reader that could not read Accessibility says so, and the status keeps what it knew.
    const auto unknownControl = std::make_shared<PermissionQueryReader>(
        [] { return PermissionAuthorization::Granted; }, [] { return PermissionAuthorization::Unknown; });
    EXPECT_EQ(unknownControl->snapshot().control, PermissionAuthorization::Unknown);
    reader->answer = {PermissionAuthorization::Unknown, PermissionAuthorization::Unknown};
    const auto unread = makeStatus();
    EXPECT_EQ(unread->readiness().control, PermissionAuthorization::Denied) << "nothing known yet is not authorized";
}

// A read that fails (the bus restarting, a time-out) is no news: neither a refusal nor a grant.
TEST_F(ShortcutStatusTest, AFailedAccessibilityReadKeepsTheLastKnownState)
{
    const auto status = makeStatus();
    ASSERT_TRUE(status->controlAuthorized());
    QSignalSpy controlSpy(status.get(), &ShortcutStatus::controlAuthorizedChanged);
    reader->answer.control = PermissionAuthorization::Unknown;
    status->refresh();
    finishReads();
    EXPECT_TRUE(status->controlAuthorized());
    EXPECT_EQ(controlSpy.count(), 0);

    reader->answer.control = PermissionAuthorization::Denied;
    status->refresh();
    finishReads();
    ASSERT_FALSE(status->controlAuthorized());
    reader->answer.control = PermissionAuthorization::Unknown;
    status->refresh();
    finishReads();
    EXPECT_FALSE(status->controlAuthorized());
    EXPECT_EQ(controlSpy.count(), 1);
}

TEST_F(ShortcutStatusTest, TheQueryReaderAsksInputMonitoringFirst)
{
    QStringList asked;
    PermissionQueryReader query(
        [&] {
            asked << u"listen"_s;
            return PermissionAuthorization::Granted;
        },
        [&] {
            asked << u"control"_s;
            return PermissionAuthorization::Granted;
        });
    query.snapshot();
    EXPECT_EQ(asked, (QStringList{u"listen"_s, u"control"_s}));
}

TEST_F(ShortcutStatusTest, TheSharedStatusIsReplaceable)
{
    auto replacement = std::shared_ptr<ShortcutStatus>(makeStatus());
    ShortcutStatus::setShared(replacement);
    EXPECT_EQ(&ShortcutStatus::shared(), replacement.get());
    ShortcutStatus::setShared(nullptr);
}
