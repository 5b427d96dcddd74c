// Launch kinds on the real desktop: a login launch (the autostart entry's switch) shows nothing,
// and a second launch by the user makes the running copy open its settings, as the program's log
// says and the desktop then shows (the program's window becomes the active one).
#include "DesktopFixture.h"

#include "Platform/Platform.h"
#include "Platform/Workspace.h"
#include "Support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

namespace pictokey::testing {
namespace {

class LaunchKindDesktop : public DesktopTest<> {
protected:
    void SetUp() override
    {
        DesktopTest<>::SetUp();
        if (IsSkipped())
            return;
        ASSERT_TRUE(home.isValid());
        // A runtime folder of the test's own, so no other copy on this desktop answers.
        ASSERT_TRUE(QDir().mkpath(home.file(QStringLiteral("runtime"))));
        QFile::setPermissions(home.file(QStringLiteral("runtime")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    void TearDown() override
    {
        for (QProcess* process : {&first, &second}) {
            if (process->state() == QProcess::NotRunning)
                continue;
            process->terminate();
            if (!process->waitForFinished(5000)) {
                process->kill();
                process->waitForFinished(5000);
            }
        }
    }

    void start(QProcess& process, const QStringList& arguments)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.file(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home.file(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_STATE_HOME"), home.file(QStringLiteral("state")));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.file(QStringLiteral("runtime")));
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral(PICTOKEY_PROGRAM), arguments);
        ASSERT_TRUE(process.waitForStarted(5000));
    }

    // Waits until the first copy's output holds the text.
    bool firstSays(const QByteArray& text, double seconds = 15.0)
    {
        return waitFor(
            [&] {
                firstSaid += first.readAll();
                return firstSaid.contains(text);
            },
            seconds);
    }

    int32_t frontmostPid() const
    {
        const std::optional<RunningApplication> front = platform->workspace().frontmostApplication();
        return front ? front->pid : 0;
    }

    TempDir home;
    QProcess first;
    QProcess second;
    QByteArray firstSaid;
};

TEST_F(LaunchKindDesktop, ALoginLaunchShowsNothingAndASecondLaunchOpensSettingsInTheFirst)
{
    start(first, {QStringLiteral("--login-launch")});
    ASSERT_TRUE(firstSays("startup event=complete path=full")) << firstSaid.toStdString();
    ASSERT_TRUE(firstSays("keyboard: watched")) << firstSaid.toStdString();
    EXPECT_TRUE(firstSaid.contains("startup event=launch-kind kind=loginItem")) << firstSaid.toStdString();
    EXPECT_TRUE(firstSaid.contains("startup event=presentation cause=first shown=none")) << firstSaid.toStdString();
    const int32_t firstPid = int32_t(first.processId());
    EXPECT_NE(frontmostPid(), firstPid) << "a login launch brought a window forward";

    start(second, {});
    ASSERT_TRUE(second.waitForFinished(10000));
    EXPECT_EQ(second.exitCode(), 0) << second.readAll().toStdString();

    ASSERT_TRUE(firstSays("startup event=presentation cause=present shown=settings")) << firstSaid.toStdString();
    EXPECT_TRUE(waitFor([&] { return frontmostPid() == firstPid; }, 5.0))
        << "the settings window is not the active one (frontmost " << frontmostPid() << ")";
}

} // namespace
} // namespace pictokey::testing
