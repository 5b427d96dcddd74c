// Launch kinds on the real desktop: a login launch (the autostart entry's switch) shows nothing,
// and a second launch by the user makes the running copy open its settings, as the program's log
// says and the desktop then shows (the program's window becomes the active one).
#include "DesktopFixture.h"

#include "Platform/Platform.h"
#include "Platform/Workspace.h"
#include "ProgramHome.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

namespace pictokey::testing {
namespace {

class LaunchKindDesktop : public TwoCopiesDesktopTest {
protected:
    void start(QProcess& process, const QStringList& arguments) { ASSERT_TRUE(home.start(process, arguments)); }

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
    // What the first copy did meanwhile tells why it did not answer, when it did not.
    firstSays("presentation cause=present", 0.5);
    EXPECT_EQ(second.exitCode(), 0) << second.readAll().toStdString() << "\nthe first copy said:\n"
                                    << firstSaid.toStdString();

    ASSERT_TRUE(firstSays("startup event=presentation cause=present shown=settings")) << firstSaid.toStdString();
    EXPECT_TRUE(waitFor([&] { return frontmostPid() == firstPid; }, 5.0))
        << "the settings window is not the active one (frontmost " << frontmostPid() << ")";
}

} // namespace
} // namespace pictokey::testing
