// The keyboard monitor on the real X11 desktop with the Qt target editor:
// what its tap takes under the inline session's lease and the Return hold,
// what it leaves to the field, and a display that lets no one watch keys.
#include <gtest/gtest.h>

// Qt's headers (through ours) come before X11's, whose macros clash with them.
#include "App/Inline/KeyboardMonitor.h"
#include "App/OwnEventMarkers.h"
#include "Foundation/Clock.h"
#include "Support/TempDir.h"

#include <QProcess>

#include "KeyboardTestSupport.h"
#include "Platform/Linux/LinuxKeyboard.h"

#include <X11/keysym.h>

namespace pictokey::testing {
namespace {

using Action = KeyboardMonitor::Action;

class KeyboardMonitorDesktop : public DesktopTest<> {
protected:
    void SetUp() override
    {
        DesktopTest<>::SetUp();
        if (IsSkipped())
            return;
        target = TargetApp::start(Toolkit::Qt, &whyNot);
        ASSERT_TRUE(target) << "the Qt editor did not start: " << whyNot.toStdString();
        ASSERT_TRUE(user.ok());
        KeyboardMonitor::Environment env;
        env.eventTaps = platform->facilities().eventTaps;
        env.diagnostics = std::make_shared<KeyboardMonitorDiagnostics>(true, temp.file("keyboard-monitor.json"));
        monitor = KeyboardMonitor::create(env, 1.0);
        monitor->onKeyDown = [this](const KeyboardMonitor::KeyInput& input) { keys.append(input); };
        ASSERT_TRUE(monitor->start(false));
        ASSERT_TRUE(focusAndWait(*target, "area"));
        ASSERT_TRUE(target->setText("area", "ab\ncd", 1));
    }

    void TearDown() override
    {
        if (monitor) {
            {
                std::lock_guard lock(monitor->lock());
                monitor->setDesiredWhileLocked(false);
                monitor->retireWhileLocked("stopped");
            }
            EXPECT_TRUE(waitFor([&] { return !monitor->status().hasWorker; }, 5.0));
            monitor.reset();
        }
    }

    double now() const { return Clock::system().uptime(); }

    void setLease(bool canNavigate, bool canEnter, double seconds)
    {
        std::lock_guard lock(monitor->lock());
        monitor->setReturnHoldWhileLocked(std::nullopt);
        monitor->setSnapshotWhileLocked(
            KeyboardMonitor::Snapshot{target->pid(), now() + seconds, canNavigate, canEnter});
    }

    bool reported(Action action)
    {
        return waitFor(
            [&] {
                for (const auto& input : keys) {
                    if (input.action == action)
                        return true;
                }
                return false;
            },
            3.0);
    }

    TempDir temp;
    std::unique_ptr<TargetApp> target;
    QString whyNot;
    XKeyboard user;
    std::shared_ptr<KeyboardMonitor> monitor;
    QList<KeyboardMonitor::KeyInput> keys;
};

TEST_F(KeyboardMonitorDesktop, UnderANavigationLeaseDownIsReportedAndNeverReachesTheField)
{
    setLease(true, false, 5.0);
    ASSERT_TRUE(waitFor([] { return !keyIsFree(XK_Down, 0); }, 3.0)) << "the tap never reserved Down";
    user.pressKey(KeyCode::DownArrow, 0);
    ASSERT_TRUE(reported(Action::Down));
    EXPECT_TRUE(keys.last().sessionWasFresh);
    EXPECT_EQ(keys.last().pid, target->pid());
    // The caret did not move: x lands where it was.
    user.typeText("x");
    ASSERT_TRUE(waitForText(*target, "area", "axb\ncd"));

    // The lease was consumed by that key: Down reaches the field again.
    ASSERT_TRUE(waitFor([] { return keyIsFree(XK_Down, 0); }, 3.0));
    user.pressKey(KeyCode::DownArrow, 0);
    user.typeText("y");
    EXPECT_TRUE(waitForText(*target, "area", "axb\ncdy"));
}

TEST_F(KeyboardMonitorDesktop, AfterTheLeaseExpiredDownReachesTheField)
{
    const double leaseEnd = now() + 0.3;
    setLease(true, false, 0.3);
    // Once the lease has passed, the tap has let Down go.
    ASSERT_TRUE(waitFor(
        [&] { return now() > leaseEnd && monitor->status().tapKeys == SwallowableKeys() && keyIsFree(XK_Down, 0); },
        3.0))
        << "the tap kept Down after the lease";
    user.pressKey(KeyCode::DownArrow, 0);
    user.typeText("y");
    EXPECT_TRUE(waitForText(*target, "area", "ab\ncyd"));
    ASSERT_TRUE(waitFor([&] { return !keys.isEmpty(); }, 3.0));
    EXPECT_EQ(keys.last().action, Action::Observe);
    EXPECT_FALSE(keys.last().sessionWasFresh);
}

TEST_F(KeyboardMonitorDesktop, AReturnHoldSwallowsShiftReturn)
{
    {
        std::lock_guard lock(monitor->lock());
        monitor->setReturnHoldWhileLocked(KeyboardMonitor::ReturnHold{target->pid(), now() + 5});
    }
    ASSERT_TRUE(waitFor([] { return !keyIsFree(XK_Return, ShiftMask); }, 3.0));
    user.pressKey(KeyCode::Return, EventFlag::Shift);
    user.pressKey(KeyCode::Return, 0);
    pauseFor(0.3);
    EXPECT_EQ(textOf(*target, "area"), "ab\ncd");
    EXPECT_TRUE(keys.isEmpty()); // swallowed without a report
    // A letter ends the hold; its keys are released.
    user.typeText("z");
    EXPECT_TRUE(waitForText(*target, "area", "azb\ncd"));
    EXPECT_TRUE(waitFor([] { return keyIsFree(XK_Return, ShiftMask); }, 3.0));
}

TEST_F(KeyboardMonitorDesktop, WithNeitherLeaseNorHoldNoKeyIsHeld)
{
    pauseFor(0.2);
    EXPECT_EQ(monitor->swallowableKeysWhileLocked(), SwallowableKeys());
    for (KeySym sym : {XK_Up, XK_Down, XK_Escape, XK_Return, XK_KP_Enter})
        EXPECT_TRUE(keyIsFree(sym, 0)) << sym;
    user.pressKey(KeyCode::DownArrow, 0);
    user.pressKey(KeyCode::Return, 0);
    user.typeText("q");
    EXPECT_TRUE(waitForText(*target, "area", "ab\nc\nqd"));
}

TEST_F(KeyboardMonitorDesktop, PostedEventsCarryingTheMarkerAreNeverReported)
{
    setLease(true, false, 5.0);
    ASSERT_TRUE(waitFor([] { return !keyIsFree(XK_Down, 0); }, 3.0));
    EventPoster& poster = platform->eventPoster();
    for (bool down : {true, false}) {
        auto event =
            poster.createKeyboardEvent(poster.createSource(EventSourceStateID::HIDSystem), KeyCode::DownArrow, down);
        ASSERT_TRUE(event);
        event->sourceUserData = OwnEventMarker::synthesized;
        ASSERT_TRUE(poster.post(EventTapLocation::HID, *event));
    }
    // The posted Down moved the caret to the next line, unreported, and the lease is still there.
    EXPECT_TRUE(waitForCaret(*target, "area", 4));
    pauseFor(0.2);
    EXPECT_TRUE(keys.isEmpty());
    EXPECT_TRUE(monitor->status().snapshot.has_value());
}

// A display without RECORD and XTEST: the tap made there sees no keys, and the
// monitor then needs Input Monitoring.
TEST(KeyboardMonitorWithoutRecord, ATapWithoutKeyEventsNeedsInputMonitoring)
{
    if (!onX11Desktop())
        GTEST_SKIP() << "needs the headless X11 desktop";
    QProcess xvfb;
    // -noreset: without it the server resets whenever its last client leaves, and a connection made during
    // that reset is refused, so the probes' short connections race each other.
    xvfb.start("Xvfb",
               {"-displayfd", "1", "-noreset", "-extension", "RECORD", "-extension", "XTEST", "-nolisten", "tcp",
                "-screen", "0", "320x240x24"});
    if (!xvfb.waitForStarted(5000))
        GTEST_SKIP() << "no Xvfb to start";
    ASSERT_TRUE(waitFor([&] { return xvfb.canReadLine(); }, 10.0));
    const QByteArray display = ":" + xvfb.readLine().trimmed();

    LinuxEventTapFactory::Options options;
    options.displayName = display;
    auto factory = std::make_shared<LinuxEventTapFactory>(options);
    EXPECT_FALSE(factory->preflightListenEventAccess());

    TempDir temp;
    KeyboardMonitor::Environment env;
    env.eventTaps = factory;
    env.diagnostics = std::make_shared<KeyboardMonitorDiagnostics>(true, temp.file("keyboard-monitor.json"));
    auto monitor = KeyboardMonitor::create(env, 2.0);
    EXPECT_FALSE(monitor->start(false));
    ASSERT_TRUE(waitFor([&] { return !monitor->status().hasWorker; }, 5.0));
    const auto status = monitor->status();
    EXPECT_TRUE(status.needsListenForKeyboardEvents);
    EXPECT_FALSE(status.failed);
    EXPECT_TRUE(monitor->requiresInputMonitoring());
    QStringList events;
    for (const auto& entry : env.diagnostics->entries())
        events.append(entry.event);
    EXPECT_EQ(events, (QStringList{"start-attempt", "keyboard-events-filtered", "worker-retired"}));
    EXPECT_FALSE(monitor->start(false)); // not without the permission

    xvfb.terminate();
    xvfb.waitForFinished(5000);
}

} // namespace
} // namespace pictokey::testing
