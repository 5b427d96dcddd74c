// Step times: off unless switched on; a record is current on its thread while
// it lives, adds up a step met twice, and logs one line of durations and counts.
#include "Foundation/StepTimes.h"

#include "Foundation/Clock.h"
#include "Foundation/Log.h"

#include <gtest/gtest.h>

#include <thread>

namespace pictokey::testing {
namespace {

class StepTimesTest : public ::testing::Test {
protected:
    StepTimesTest() { StepTimes::setEnabled(true); }
    ~StepTimesTest() override { StepTimes::setEnabled(false); }

    ManualClock clock{100.0};
    CapturingLogSink sink;
};

TEST_F(StepTimesTest, MarksGoToTheCurrentRecordAndEndInOneLine)
{
    {
        StepTimes outer(clock, QStringLiteral("key-pass"), clock.uptimeNanoseconds() - 2'000'000);
        outer.stepEndedAt("delivery", clock.uptimeNanoseconds() - 500'000);
        StepTimes::mark("wait");
        clock.advance(0.003);
        StepTimes::mark("focus");
        {
            // A nested record takes the marks while it lives, then gives them back.
            StepTimes inner(clock, QStringLiteral("inner"));
            clock.advance(0.001);
            StepTimes::mark("read");
        }
        clock.advance(0.0005);
        StepTimes::mark("focus"); // met twice: added up
        StepTimes::count("calls", 4);
        StepTimes::count("calls", 5);
        // Another thread has no current record: its marks go nowhere.
        std::thread([] { StepTimes::mark("elsewhere"); }).join();
    }
    const QStringList lines = sink.lines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines.at(0), QStringLiteral("step-times event=steps work=inner total_ms=1.000 read_ms=1.000"));
    EXPECT_EQ(lines.at(1),
              QStringLiteral("step-times event=steps work=key-pass total_ms=6.500 delivery_ms=1.500 wait_ms=0.500 "
                             "focus_ms=4.500 calls=9"));
}

TEST_F(StepTimesTest, SwitchedOffNothingIsRecordedOrLogged)
{
    StepTimes::setEnabled(false);
    {
        StepTimes times(clock, QStringLiteral("key-pass"));
        clock.advance(0.01);
        StepTimes::mark("focus");
        EXPECT_FALSE(times.isRecording());
        EXPECT_TRUE(times.steps().isEmpty());
    }
    EXPECT_TRUE(sink.lines().isEmpty());
}

} // namespace
} // namespace pictokey::testing
