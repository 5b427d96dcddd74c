// The rules of the accessibility connection's outages: how often the bus is
// tried again, and what is told of a loss and a return.
#include <gtest/gtest.h>

#include "Platform/Linux/Atspi/AtspiBus_p.h"

namespace pictokey::testing {
namespace {

using atspi::OutageReport;
using atspi::ReconnectGate;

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

} // namespace
} // namespace pictokey::testing
