// The running program as a second launch and a hang-up see it: one copy per
// launch kind, and a signal that ends it through its shutdown.
#include <gtest/gtest.h>

#include "ProgramHome.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <algorithm>
#include <csignal>

#include "DesktopFixture.h"

namespace pictokey::testing {
namespace {

class RunningProgramInstanceDesktop : public TwoCopiesDesktopTest {
protected:
    void start(QProcess& process) { ASSERT_TRUE(home.start(process, {})); }
};

TEST_F(RunningProgramInstanceDesktop, ASecondLaunchReopensTheFirstAndExitsAndAHangUpEndsTheFirstCleanly)
{
    start(first);
    QByteArray firstSaid;
    ASSERT_TRUE(waitFor(
        [&] {
            firstSaid += first.readAll();
            return firstSaid.contains("keyboard: watched");
        },
        15.0))
        << firstSaid.toStdString();
    EXPECT_TRUE(firstSaid.contains("startup event=complete path=full")) << firstSaid.toStdString();

    start(second);
    ASSERT_TRUE(second.waitForFinished(10000));
    const QByteArray secondSaid = second.readAll();
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0) << secondSaid.toStdString();
    EXPECT_TRUE(secondSaid.contains("already running")) << secondSaid.toStdString();
    EXPECT_FALSE(secondSaid.contains("keyboard: ")) << "the second launch watched the keyboard";

    EXPECT_TRUE(waitFor(
        [&] {
            firstSaid += first.readAll();
            return firstSaid.contains("startup event=reopen arguments=0");
        },
        5.0))
        << firstSaid.toStdString();
    EXPECT_TRUE(firstSaid.contains("instance event=request kind=reopen")) << firstSaid.toStdString();
    EXPECT_EQ(first.state(), QProcess::Running);

    ASSERT_EQ(::kill(pid_t(first.processId()), SIGHUP), 0);
    ASSERT_TRUE(first.waitForFinished(10000));
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0);
    // The shutdown's steps, in their order.
    firstSaid += first.readAll();
    qsizetype at = 0;
    for (const char* line :
         {"startup event=shutdown-step number=1 name=fallback-coordinator",
          "startup event=shutdown-step number=2 name=timers", "startup event=shutdown-step number=3 name=observers",
          "startup event=shutdown-step number=4 name=reopen-handlers",
          "startup event=shutdown-step number=5 name=keyboard-monitor", "startup event=shutdown-complete"}) {
        const qsizetype found = firstSaid.indexOf(line, at);
        EXPECT_GE(found, at) << line << "\n" << firstSaid.toStdString();
        at = std::max(at, found);
    }
    QFile log(home.file(QStringLiteral("state/app.pictokey.Pictokey/Logs/Pictokey/keyboard-monitor.json")));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly)) << log.fileName().toStdString();
    EXPECT_TRUE(log.readAll().contains("\"stopped\""));
}

} // namespace
} // namespace pictokey::testing
