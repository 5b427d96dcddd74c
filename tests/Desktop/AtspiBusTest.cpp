// The rules of the accessibility connection's outages: how often the bus is
// tried again, and what is told of a loss and a return.
#include <gtest/gtest.h>

#include "Platform/Linux/Atspi/AtspiBus_p.h"

namespace pictokey::testing {
namespace {

using atspi::OutageReport;
using atspi::ReconnectGate;
using atspi::SilentApplications;

TEST(AtspiReconnectGate, AllowsOneAttemptASecondAndAFreshOneAfterAWorkingConnection)
{
    ReconnectGate gate;
    struct Step {
        int64_t atMs;
        bool allowed;
    };
    // Uses come with every key: only one a second reaches for the bus.
    const Step steps[] = {{10'000, true},  {10'001, false}, {10'999, false}, {11'000, true},
                          {11'500, false}, {13'000, true},  {13'200, false}};
    for (const Step& step : steps)
        EXPECT_EQ(gate.tryAttempt(step.atMs), step.allowed) << step.atMs;

    // A connection that worked and broke: the restarted bus may be there already.
    gate.reset();
    EXPECT_TRUE(gate.tryAttempt(13'300));
    EXPECT_FALSE(gate.tryAttempt(13'400));
}

TEST(AtspiReconnectGate, AClockThatWentBackDoesNotLockTheBusOut)
{
    ReconnectGate gate;
    EXPECT_TRUE(gate.tryAttempt(50'000));
    EXPECT_TRUE(gate.tryAttempt(20'000));
    EXPECT_FALSE(gate.tryAttempt(20'500));
}

TEST(AtspiOutageReport, TellsTheLossOnceAndTheReturnOnce)
{
    OutageReport report;
    EXPECT_EQ(report.connected(), OutageReport::Change::None); // the first connection is no return
    EXPECT_EQ(report.failed(), OutageReport::Change::Lost);
    // Every use during the outage fails again: nothing more is told.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(report.failed(), OutageReport::Change::None);
    EXPECT_TRUE(report.isLost());
    EXPECT_EQ(report.connected(), OutageReport::Change::Back);
    EXPECT_EQ(report.connected(), OutageReport::Change::None);
    EXPECT_FALSE(report.isLost());
    // A second outage is a new one.
    EXPECT_EQ(report.failed(), OutageReport::Change::Lost);
}

TEST(AtspiSilentApplications, OneThatTimedOutRestsItsWhileAndIsAskedAgainAfterOrOnceHeardFrom)
{
    SilentApplications silent;
    const QString frozen = QStringLiteral(":1.24");
    const QString other = QStringLiteral(":1.30");
    silent.timedOut(frozen, 10'000);
    struct Step {
        const QString* name;
        int64_t atMs;
        bool resting;
    };
    const Step steps[] = {
        {&frozen, 10'000, true},
        {&frozen, 10'000 + SilentApplications::restMs - 1, true},
        {&other, 10'001, false}, // only the one that did not answer
        {&frozen, 10'000 + SilentApplications::restMs, false},
    };
    for (const Step& step : steps)
        EXPECT_EQ(silent.isResting(*step.name, step.atMs), step.resting)
            << step.name->toStdString() << " " << step.atMs;

    // Silent again at the next ask: a new rest from then.
    silent.timedOut(frozen, 50'000);
    EXPECT_TRUE(silent.isResting(frozen, 50'500));
    // An event it sent shows it answers again.
    silent.heardFrom(frozen);
    EXPECT_FALSE(silent.isResting(frozen, 50'600));
    EXPECT_EQ(silent.count(), 0);
}

TEST(AtspiSilentApplications, AClockThatWentBackOrANewConnectionEndsTheRest)
{
    SilentApplications silent;
    silent.timedOut(QStringLiteral(":1.24"), 50'000);
    EXPECT_FALSE(silent.isResting(QStringLiteral(":1.24"), 20'000));
    silent.clear();
    EXPECT_FALSE(silent.isResting(QStringLiteral(":1.24"), 50'001));
}

} // namespace
} // namespace pictokey::testing
