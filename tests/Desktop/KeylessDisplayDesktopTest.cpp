// The desktop backend on an X server that offers neither RECORD nor XTEST: the program still gets
// its platform, the listen permission reads as missing, posted keys are refused with the reason
// logged once, and the keyboard monitor does not start. The server is a private Xvfb of this test
// that leaves no socket or lock file behind (abstract socket, no lock).
#include "ChildProcess.h"
#include "DesktopFixture.h"

#include "App/Inline/KeyboardMonitor.h"
#include "App/Shell/ShortcutStatus.h"
#include "Foundation/Log.h"
#include "Platform/Linux/LinuxPlatform.h"
#include "Support/TempDir.h"

#include <QProcess>

using namespace Qt::StringLiterals;

namespace pictokey::testing {
namespace {

class KeylessDisplayDesktop : public DesktopTest<> {
protected:
    void SetUp() override
    {
        DesktopTest<>::SetUp();
        if (IsSkipped())
            return;
        server.setProgram(u"Xvfb"_s);
        // -displayfd 1: the server picks a free display and says which on its output.
        server.setArguments({u"-displayfd"_s, u"1"_s, u"-nolisten"_s, u"tcp"_s, u"-nolisten"_s, u"unix"_s, u"-nolock"_s,
                             u"-noreset"_s, u"-extension"_s, u"RECORD"_s, u"-extension"_s, u"XTEST"_s, u"-screen"_s,
                             u"0"_s, u"640x480x24"_s});
        server.start();
        ASSERT_TRUE(server.waitForStarted(5000)) << "Xvfb did not start";
        QByteArray said;
        ASSERT_TRUE(waitFor(
            [&] {
                server.waitForReadyRead(50);
                said += server.readAllStandardOutput();
                return said.contains('\n');
            },
            10))
            << "Xvfb named no display";
        display = ":" + said.trimmed();
    }

    void TearDown() override { endChild(server); }

    QProcess server;
    QByteArray display;
};

TEST_F(KeylessDisplayDesktop, TheProgramRunsWithTheListenPermissionMissingAndEveryPostRefused)
{
    CapturingLogSink log;
    LinuxPlatform::Options options;
    options.displayName = display;
    const Platform::Attempt attempt = LinuxPlatform::make(options);
    ASSERT_TRUE(attempt.platform) << attempt.failureReason.toStdString();
    Platform& keyless = *attempt.platform;

    EXPECT_FALSE(keyless.eventTaps().preflightListenEventAccess());
    EXPECT_EQ(LivePermission::listenAccess(keyless), PermissionAuthorization::Denied);

    EXPECT_FALSE(keyless.eventPoster().createKeyboardEvent(std::nullopt, 0, true));
    KeyEvent event;
    event.keyCode = 0;
    event.type = EventType::KeyDown;
    EXPECT_FALSE(keyless.eventPoster().post(EventTapLocation::Session, event));
    EXPECT_FALSE(keyless.eventPoster().postToPid(1, event));
    const QStringList lines = log.lines();
    EXPECT_EQ(lines.filter(u"keyboard-posting event=poster-unavailable"_s).size(), 1)
        << lines.join(u'\n').toStdString();
    EXPECT_EQ(lines.filter(u"keyboard-posting event=post-refused"_s).size(), 1) << lines.join(u'\n').toStdString();

    // The keyboard monitor over these taps: with the listen permission reported missing it does
    // not start, and says so in its state.
    KeyboardMonitor::Environment environment;
    environment.eventTaps = keyless.facilities().eventTaps;
    TempDir temp;
    environment.diagnostics =
        std::make_shared<KeyboardMonitorDiagnostics>(false, temp.file(u"keyboard-monitor.json"_s));
    auto monitor = KeyboardMonitor::create(environment, 1.0);
    monitor->maintain(false, false, true);
    EXPECT_FALSE(monitor->isActive());
    {
        std::lock_guard lock(monitor->lock());
        monitor->setDesiredWhileLocked(false);
        monitor->retireWhileLocked(u"stopped"_s);
    }
    EXPECT_TRUE(waitFor([&] { return !monitor->status().hasWorker; }, 5));
}

} // namespace
} // namespace pictokey::testing
