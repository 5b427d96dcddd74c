// The running program as a second launch and a termination signal see it: one copy per
// launch kind, and a signal that ends it through its shutdown.
#include <gtest/gtest.h>

#include "ProgramHome.h"
#include "ProgramWindows.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>

#include "DesktopFixture.h"

using namespace Qt::StringLiterals;

namespace pictokey::testing {
namespace {

const char* const shutdownLines[] = {
    "startup event=shutdown-step number=1 name=fallback-coordinator",
    "startup event=shutdown-step number=2 name=timers",
    "startup event=shutdown-step number=3 name=observers",
    "startup event=shutdown-step number=4 name=reopen-handlers",
    "startup event=shutdown-step number=5 name=keyboard-monitor",
    "startup event=shutdown-complete",
};

class RunningProgramInstanceDesktop : public TwoCopiesDesktopTest {
protected:
    void start(QProcess& process, const QStringList& arguments = {}) { ASSERT_TRUE(home.start(process, arguments)); }

    // Whether the shutdown's lines are all there, in their order.
    static ::testing::AssertionResult shutdownRan(const QByteArray& said)
    {
        qsizetype at = 0;
        for (const char* line : shutdownLines) {
            const qsizetype found = said.indexOf(line, at);
            if (found < 0)
                return ::testing::AssertionFailure() << "no \"" << line << "\" in order:\n" << said.toStdString();
            at = found;
        }
        return ::testing::AssertionSuccess();
    }

    // Sends the signal to the program only while it still runs: an ended QProcess answers process id 0, and
    // kill(0) would signal this whole process group.
    static ::testing::AssertionResult signalRunning(QProcess& process, int signal)
    {
        const qint64 pid = process.processId();
        if (process.state() != QProcess::Running || pid <= 0)
            return ::testing::AssertionFailure() << "the program no longer runs: " << process.readAll().toStdString();
        if (::kill(pid_t(pid), signal) != 0)
            return ::testing::AssertionFailure() << "kill: " << std::strerror(errno);
        return ::testing::AssertionSuccess();
    }

    // The first window of the process the window manager shows, if any.
    std::optional<Window> firstShownWindow(int32_t pid)
    {
        const QList<Window> shown = programWindows::shownWindows(*x, pid);
        return shown.isEmpty() ? std::nullopt : std::optional<Window>(shown.first());
    }

    std::unique_ptr<XConnection> x = XConnection::open();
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

    ASSERT_TRUE(signalRunning(first, SIGHUP));
    ASSERT_TRUE(first.waitForFinished(10000));
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0);
    // The shutdown's steps, in their order.
    firstSaid += first.readAll();
    EXPECT_TRUE(shutdownRan(firstSaid));
    QFile log(home.file(QStringLiteral("state/app.pictokey.Pictokey/Logs/Pictokey/keyboard-monitor.json")));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly)) << log.fileName().toStdString();
    EXPECT_TRUE(log.readAll().contains("\"stopped\""));
}

// A window that refuses to close (the panels hide instead) does not hold the program: one SIGTERM
// with the settings and then the library open (a forwarded switch) ends it through its shutdown.
TEST_F(RunningProgramInstanceDesktop, OneSigtermEndsTheProgramWithItsWindowsOpen)
{
    ASSERT_TRUE(x);
    start(first, {u"--open-settings"_s});
    QByteArray said;
    ASSERT_TRUE(programSays(first, said, "keyboard: watched", 15.0)) << said.toStdString();
    const int32_t pid = int32_t(first.processId());
    ASSERT_TRUE(waitFor([&] { return firstShownWindow(pid).has_value(); }, 10.0)) << "the settings never showed";

    start(second, {u"--open-library"_s});
    ASSERT_TRUE(second.waitForFinished(10000));
    ASSERT_TRUE(programSays(first, said, "startup event=presentation cause=reopen shown=library", 5.0))
        << said.toStdString();
    ASSERT_TRUE(waitFor([&] { return firstShownWindow(pid).has_value(); }, 10.0)) << "the library never showed";

    ASSERT_TRUE(signalRunning(first, SIGTERM));
    ASSERT_TRUE(first.waitForFinished(10000)) << "one SIGTERM did not end it: " << [&] {
        said += first.readAll();
        return said.right(2000).toStdString();
    }();
    said += first.readAll();
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0);
    EXPECT_TRUE(shutdownRan(said));
}

// Quit, then launch again at once: the launch made while the old copy runs its shutdown takes over
// and keeps running once the old copy has gone.
TEST_F(RunningProgramInstanceDesktop, ALaunchDuringTheShutdownKeepsRunningAfterTheOldCopyHasGone)
{
    start(first);
    QByteArray firstSaid;
    ASSERT_TRUE(programSays(first, firstSaid, "keyboard: watched", 15.0)) << firstSaid.toStdString();

    ASSERT_TRUE(signalRunning(first, SIGTERM));
    // The old copy's own word that it no longer answers launches: its shutdown has begun.
    ASSERT_TRUE(programSays(first, firstSaid, "instance event=resigned socket=removed", 10.0))
        << firstSaid.toStdString();
    start(second);
    QByteArray secondSaid;
    ASSERT_TRUE(programSays(second, secondSaid, "instance event=claim outcome=owner", 10.0))
        << secondSaid.toStdString();
    EXPECT_FALSE(secondSaid.contains("already running"));

    // It may have ended already while the second launch was read.
    ASSERT_TRUE(first.state() == QProcess::NotRunning || first.waitForFinished(10000));
    EXPECT_EQ(first.exitCode(), 0);
    firstSaid += first.readAll();
    EXPECT_TRUE(shutdownRan(firstSaid));
    EXPECT_TRUE(programSays(second, secondSaid, "keyboard: watched", 15.0)) << secondSaid.toStdString();
    EXPECT_EQ(second.state(), QProcess::Running) << secondSaid.toStdString();

    // And it is the one copy a third launch finds.
    QProcess third;
    start(third);
    ASSERT_TRUE(third.waitForFinished(10000));
    EXPECT_EQ(third.exitCode(), 0);
    EXPECT_TRUE(third.readAll().contains("already running"));
    EXPECT_TRUE(programSays(second, secondSaid, "instance event=request kind=reopen", 5.0)) << secondSaid.toStdString();
}

// A feedback-only copy outlives its closed window (the draft stays with it): the next launch reopens
// the same window instead of starting a fresh copy.
TEST_F(RunningProgramInstanceDesktop, AFeedbackOnlyCopyOutlivesItsClosedWindowAndTheNextLaunchReopensIt)
{
    ASSERT_TRUE(x);
    start(first, {u"--feedback-only"_s});
    QByteArray said;
    ASSERT_TRUE(programSays(first, said, "feedback window shown", 15.0)) << said.toStdString();
    const int32_t pid = int32_t(first.processId());
    std::optional<Window> window;
    ASSERT_TRUE(waitFor([&] { return (window = firstShownWindow(pid)).has_value(); }, 10.0));
    programWindows::askToClose(*x, *window);
    ASSERT_TRUE(waitFor([&] { return !firstShownWindow(pid); }, 10.0)) << "the window stayed";

    // Had the first copy ended with its window, this launch would be the owner and keep running.
    start(second, {u"--feedback-only"_s});
    ASSERT_TRUE(second.waitForFinished(10000));
    const QByteArray secondSaid = second.readAll();
    EXPECT_EQ(second.exitCode(), 0) << secondSaid.toStdString();
    EXPECT_TRUE(secondSaid.contains("already running")) << secondSaid.toStdString();
    EXPECT_TRUE(waitFor([&] { return firstShownWindow(pid).has_value(); }, 10.0)) << "the window did not come back";
    EXPECT_EQ(first.state(), QProcess::Running);
}

} // namespace
} // namespace pictokey::testing
