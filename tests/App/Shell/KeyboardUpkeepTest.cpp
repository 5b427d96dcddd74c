// The shell's keyboard upkeep on the simulated desktop: a real monitor and tap thread,
// the virtual main queue, the revocation read run by hand where its timing matters.
#include "App/Shell/KeyboardUpkeep.h"

#include "App/Inline/KeyboardMonitorTestSupport.h"
#include "Data/L10n.h"

#include <QSignalSpy>

using namespace Qt::StringLiterals;

namespace pictokey::testing {
namespace {

const QString controlMissing = u"請開啟裝置控制權限"_s;
const QString safeModeMessage = u"安全模式：請點選候選；方向鍵與 Enter 交給原 App"_s;

class KeyboardUpkeepTest : public KeyboardMonitorTest {
protected:
    void SetUp() override
    {
        KeyboardMonitorTest::SetUp();
        makeMonitor();
        auto platform = world.platform;
        auto reads = statusReads;
        auto statusReader = std::make_shared<PermissionQueryReader>(
            [platform, reads] {
                ++*reads;
                return LivePermission::listenAccess(*platform);
            },
            [platform] { return LivePermission::controlAccess(*platform); });
        ShortcutStatus::Environment statusEnv;
        statusEnv.reader = statusReader;
        statusEnv.preflight = [](const std::function<void()>& work) { work(); };
        statusEnv.mainQueue = &world.queue;
        status = std::make_shared<ShortcutStatus>(std::move(statusEnv));
        *statusReads = 0;

        KeyboardUpkeep::Environment env;
        env.monitor = monitor;
        env.status = status.get();
        env.workspace = world.platform->facilities().workspace;
        env.inputSources = world.platform->facilities().inputSources;
        env.system =
            std::make_shared<PermissionQueryReader>([platform] { return LivePermission::listenAccess(*platform); },
                                                    [platform] { return LivePermission::controlAccess(*platform); });
        env.background = [this](std::function<void()> work) { background.push_back(std::move(work)); };
        env.mainQueue = &world.queue;
        env.clock = &world.clock;
        KeyboardUpkeep::Hooks hooks;
        hooks.dismissInline = [this](bool cancel) { dismissals.append(cancel); };
        hooks.rebuildMenu = [this] { ++menuBuilds; };
        hooks.startPermissionFlowFromSettings = [this](bool control) { flows.append(control); };
        upkeep = KeyboardUpkeep::create(std::move(env), std::move(hooks));
        upkeep->connectCallbacks();
    }

    void TearDown() override
    {
        upkeep.reset();
        KeyboardMonitorTest::TearDown();
    }

    // Start-up as the delegate runs it.
    void startUp(bool expectActive = true)
    {
        upkeep->observeKeyboardLifecycle();
        upkeep->startRevocationWatch();
        upkeep->setKeyboardReady(upkeep->maintainKeyboardMonitor());
        upkeep->startPermissionWatch();
        if (expectActive)
            settle([&] { return monitor->isActive(); });
        drain();
    }

    // One revocation pass: the tick, the background read, the answer on the main queue.
    void revocationPass()
    {
        world.queue.advance(KeyboardUpkeep::revocationInterval);
        runBackground();
    }
    void runBackground()
    {
        auto work = std::move(background);
        background.clear();
        for (auto& w : work)
            w();
        drain();
    }

    std::shared_ptr<int> statusReads = std::make_shared<int>(0);
    std::shared_ptr<ShortcutStatus> status;
    std::shared_ptr<KeyboardUpkeep> upkeep;
    std::vector<std::function<void()>> background;
    QList<bool> dismissals;
    QList<bool> flows;
    int menuBuilds = 0;
};

TEST_F(KeyboardUpkeepTest, AccessibilitySwitchedOffIsRevokedWithinAPassAndComesBackWhenGranted)
{
    startUp();
    ASSERT_TRUE(upkeep->keyboardReady());
    revocationPass(); // sees Accessibility granted once
    ASSERT_TRUE(upkeep->permissionGrantHistory().controlSeenGranted);

    world.sim.accessibility().setTrusted(false);
    dismissals.clear();
    revocationPass();
    EXPECT_TRUE(upkeep->suspendedForRevokedPermission());
    EXPECT_TRUE(monitor->status().suspensionReasons.contains(u"permission-revoked"_s));
    EXPECT_FALSE(monitor->isActive());
    EXPECT_TRUE(recordedEvents().contains(u"permission-revoked"_s));
    EXPECT_EQ(dismissals, (QList<bool>{true}));
    EXPECT_FALSE(upkeep->keyboardReady());
    EXPECT_FALSE(status->keyboardReady());
    // The refresh the revocation started has stored the state; the next mirroring names it.
    EXPECT_FALSE(status->controlAuthorized());
    world.queue.advance(KeyboardUpkeep::healthInterval);
    drain();
    EXPECT_EQ(status->recoveryMessage(), L10n::tr(controlMissing));
    EXPECT_FALSE(monitor->isActive()); // the health watch cannot start it while suspended

    world.sim.accessibility().setTrusted(true);
    revocationPass();
    EXPECT_FALSE(upkeep->suspendedForRevokedPermission());
    EXPECT_FALSE(monitor->status().suspensionReasons.contains(u"permission-revoked"_s));
    EXPECT_TRUE(recordedEvents().contains(u"permission-revoked-resumed"_s));
    EXPECT_TRUE(settle([&] { return monitor->isActive(); }));
    world.queue.advance(KeyboardUpkeep::healthInterval);
    drain();
    EXPECT_TRUE(upkeep->keyboardReady());
    EXPECT_TRUE(status->recoveryMessage().isEmpty());
}

// An answer that could not be read (the bus restarting, a time-out) is no revocation, and no
// grant either: the last known state stands in both directions.
TEST_F(KeyboardUpkeepTest, AnAccessibilityReadThatFailsKeepsTheLastKnownState)
{
    startUp();
    revocationPass();
    ASSERT_TRUE(upkeep->permissionGrantHistory().controlSeenGranted);

    world.sim.accessibility().setTrustUnreadable(true);
    dismissals.clear();
    const int builds = menuBuilds;
    for (int i = 0; i < 3; ++i) {
        revocationPass();
        world.queue.advance(KeyboardUpkeep::healthInterval);
        drain();
    }
    status->refresh();
    drain();
    EXPECT_FALSE(upkeep->suspendedForRevokedPermission());
    EXPECT_TRUE(monitor->isActive());
    EXPECT_FALSE(recordedEvents().contains(u"permission-revoked"_s));
    EXPECT_TRUE(dismissals.isEmpty()) << "no open candidates were closed";
    EXPECT_TRUE(upkeep->keyboardReady());
    EXPECT_TRUE(status->controlAuthorized());
    EXPECT_TRUE(status->recoveryMessage().isEmpty());
    EXPECT_EQ(menuBuilds, builds);

    // A definite refusal still revokes; while the answer cannot be read again the suspension stays.
    world.sim.accessibility().setTrustUnreadable(false);
    world.sim.accessibility().setTrusted(false);
    revocationPass();
    ASSERT_TRUE(upkeep->suspendedForRevokedPermission());
    world.sim.accessibility().setTrusted(true);
    world.sim.accessibility().setTrustUnreadable(true);
    revocationPass();
    EXPECT_TRUE(upkeep->suspendedForRevokedPermission());
    EXPECT_FALSE(monitor->isActive());
    world.sim.accessibility().setTrustUnreadable(false);
    revocationPass();
    EXPECT_FALSE(upkeep->suspendedForRevokedPermission());
    EXPECT_TRUE(settle([&] { return monitor->isActive(); }));
}

TEST_F(KeyboardUpkeepTest, TheFlowsGrantHookLiftsTheSuspensionRestartsTheTapAndRebuildsTheMenu)
{
    startUp();
    revocationPass();
    world.sim.accessibility().setTrusted(false);
    revocationPass();
    ASSERT_TRUE(upkeep->suspendedForRevokedPermission());
    ASSERT_FALSE(monitor->isActive());
    world.sim.accessibility().setTrusted(true);
    const int builds = menuBuilds;
    upkeep->applyPermissionGrant({PermissionAuthorization::Granted, PermissionAuthorization::Granted});
    drain();
    EXPECT_FALSE(upkeep->suspendedForRevokedPermission());
    EXPECT_TRUE(recordedEvents().contains(u"permission-revoked-resumed"_s));
    EXPECT_TRUE(settle([&] { return monitor->isActive(); }));
    EXPECT_GT(menuBuilds, builds);

    // Without a suspension the hook still restarts from the reading and rebuilds.
    const int again = menuBuilds;
    upkeep->applyPermissionGrant({PermissionAuthorization::Granted, PermissionAuthorization::Granted});
    EXPECT_TRUE(upkeep->keyboardReady());
    EXPECT_EQ(menuBuilds, again + 1);
}

TEST_F(KeyboardUpkeepTest, AccessibilityNeverGrantedIsNoRevocation)
{
    world.sim.accessibility().setTrusted(false);
    world.sim.keyboard().setListenEventAccess(false);
    status->refresh();
    drain();
    startUp(false);
    EXPECT_FALSE(monitor->isActive());
    for (int i = 0; i < 3; ++i)
        revocationPass();
    EXPECT_FALSE(upkeep->permissionGrantHistory().controlSeenGranted);
    EXPECT_FALSE(upkeep->suspendedForRevokedPermission());
    EXPECT_TRUE(monitor->status().suspensionReasons.isEmpty());
    EXPECT_FALSE(recordedEvents().contains(u"permission-revoked"_s));
    EXPECT_EQ(status->recoveryMessage(), L10n::tr(controlMissing));
}

TEST_F(KeyboardUpkeepTest, InputMonitoringDeniedWhileRequiredIsRevokedEveryPassButRetiresOnce)
{
    failThreeTimesWithTimeouts(); // the monitor now wants a listen-only tap
    ASSERT_TRUE(monitor->requiresInputMonitoring());
    world.sim.keyboard().setListenEventAccess(false);
    startUp(false);
    for (int i = 0; i < 3; ++i) {
        revocationPass();
        EXPECT_TRUE(upkeep->suspendedForRevokedPermission()) << i;
    }
    EXPECT_EQ(recordedEvents().count(u"permission-revoked"_s), 1);
    EXPECT_FALSE(upkeep->permissionGrantHistory().listenSeenGranted);
}

TEST_F(KeyboardUpkeepTest, ATickWhileAPassIsUnderWayIsSkipped)
{
    startUp();
    world.queue.advance(KeyboardUpkeep::revocationInterval);
    ASSERT_TRUE(upkeep->revocationCheckInFlight());
    world.queue.advance(KeyboardUpkeep::revocationInterval * 3);
    EXPECT_EQ(background.size(), 1u);
    runBackground();
    EXPECT_FALSE(upkeep->revocationCheckInFlight());
    world.queue.advance(KeyboardUpkeep::revocationInterval);
    EXPECT_EQ(background.size(), 1u);
}

TEST_F(KeyboardUpkeepTest, WakeWhileTheSessionIsAwayKeepsTheTapOffUntilTheSessionReturns)
{
    startUp();
    world.sim.resignSession();
    drain();
    world.sim.sleep();
    drain();
    EXPECT_FALSE(monitor->isActive());
    EXPECT_EQ(monitor->status().suspensionReasons, (QSet<QString>{u"sleep"_s, u"session"_s}));

    world.sim.wake();
    drain();
    EXPECT_EQ(monitor->status().suspensionReasons, (QSet<QString>{u"session"_s}));
    EXPECT_TRUE(recordedEvents().contains(u"sleep-resumed"_s));
    EXPECT_FALSE(monitor->isActive());
    EXPECT_FALSE(upkeep->keyboardReady());

    world.sim.becomeSession();
    EXPECT_TRUE(settle([&] { return monitor->isActive(); }));
    drain();
    EXPECT_TRUE(recordedEvents().contains(u"session-resumed"_s));
    EXPECT_TRUE(upkeep->keyboardReady());
    EXPECT_EQ(dismissals.size(), 4); // every notice closes the inline session
}

TEST_F(KeyboardUpkeepTest, AnUnchangedHealthCheckAssignsTheFieldsWithoutRebuildingTheMenu)
{
    startUp();
    world.queue.advance(KeyboardUpkeep::healthInterval);
    drain();
    const int builds = menuBuilds;
    QSignalSpy readySpy(status.get(), &ShortcutStatus::keyboardReadyChanged);
    QSignalSpy messageSpy(status.get(), &ShortcutStatus::recoveryMessageChanged);
    world.queue.advance(KeyboardUpkeep::healthInterval);
    drain();
    EXPECT_EQ(readySpy.count(), 1);
    EXPECT_EQ(messageSpy.count(), 1);
    EXPECT_EQ(menuBuilds, builds);
}

TEST_F(KeyboardUpkeepTest, PermissionsAreReadAgainAfterThirtySecondsNotTwenty)
{
    upkeep->maintainKeyboardMonitor();
    drain();
    EXPECT_EQ(*statusReads, 1);
    const double first = upkeep->lastPermissionPreflightAt();
    world.clock.advance(20);
    upkeep->maintainKeyboardMonitor();
    drain();
    EXPECT_EQ(*statusReads, 1);
    EXPECT_EQ(upkeep->lastPermissionPreflightAt(), first);
    world.clock.advance(10);
    upkeep->maintainKeyboardMonitor();
    drain();
    EXPECT_EQ(*statusReads, 2);
    EXPECT_EQ(upkeep->lastPermissionPreflightAt(), first + 30);
}

TEST_F(KeyboardUpkeepTest, SafeModeIsReportedAndLeavingItClearsTheReportAndRebuildsTheMenu)
{
    failThreeTimesWithTimeouts();
    startUp();
    ASSERT_TRUE(monitor->status().listenOnly);
    upkeep->updateKeyboardState();
    EXPECT_TRUE(status->listenOnlySafetyMode());
    EXPECT_EQ(status->recoveryMessage(), L10n::tr(safeModeMessage));
    EXPECT_TRUE(status->requiresInputMonitoring());

    // The period ends; the health watch restarts the tap interactive and the report clears.
    const int builds = menuBuilds;
    world.clock.advanceTo(monitor->status().recovery.listenOnlyUntil);
    ASSERT_TRUE(settle([&] {
        world.queue.advance(KeyboardUpkeep::healthInterval);
        const auto s = monitor->status();
        return s.active && !s.listenOnly;
    }));
    drain();
    EXPECT_FALSE(status->listenOnlySafetyMode());
    EXPECT_TRUE(status->recoveryMessage().isEmpty());
    EXPECT_GT(menuBuilds, builds);
}

TEST(KeyboardUpkeepMessages, EachStateNamesItsCause)
{
    struct Case {
        bool active, safe, control, required, listen, needsListen;
        QString message;
    };
    const Case cases[] = {
        {true, true, true, true, true, false, safeModeMessage},
        {true, false, true, false, false, false, QString()},
        {false, false, true, true, false, true,
         u"macOS 尚未將按鍵交給 Pictokey。開啟輸入監控後會重新啟用背景快捷鍵。"_s},
        {false, false, true, true, false, false, u"安全觀察模式需要輸入監控；開啟後會重試背景監聽"_s},
        {false, false, true, true, true, true, u"必要權限已具備，背景監聽會自動重試"_s},
        {false, false, true, false, false, false, u"必要權限已具備，背景監聽會自動重試"_s},
        {false, false, false, true, false, true, controlMissing},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KeyboardUpkeep::messageFor(c.active, c.safe, c.control, c.required, c.listen, c.needsListen),
                  c.message.isEmpty() ? QString() : L10n::tr(c.message))
            << c.message.toStdString();
}

TEST_F(KeyboardUpkeepTest, TheMonitorsCallbacksReachTheStatusAndTheMenu)
{
    startUp();
    world.clock.advance(3);
    monitor->onOwnTrigger();
    EXPECT_EQ(status->triggerDetectedAt(), world.clock.uptime());

    dismissals.clear();
    const int builds = menuBuilds;
    monitor->onFailure();
    EXPECT_FALSE(upkeep->keyboardReady());
    EXPECT_FALSE(status->keyboardReady());
    EXPECT_EQ(dismissals, (QList<bool>{true}));
    EXPECT_EQ(menuBuilds, builds + 1);

    status->openListenSettings();
    status->openControlSettings();
    EXPECT_EQ(flows, (QList<bool>{false, true}));
}

TEST_F(KeyboardUpkeepTest, ShutdownStopsTheWatchesTheObserversAndTheMonitor)
{
    startUp();
    ASSERT_TRUE(upkeep->hasPermissionWatch());
    ASSERT_TRUE(upkeep->hasRevocationWatch());
    ASSERT_EQ(upkeep->lifecycleObserverCount(), 4u);
    upkeep->stop();
    EXPECT_FALSE(upkeep->hasPermissionWatch());
    EXPECT_FALSE(upkeep->hasRevocationWatch());
    EXPECT_EQ(upkeep->lifecycleObserverCount(), 0u);
    const auto s = monitor->status();
    EXPECT_FALSE(s.desired);
    EXPECT_FALSE(s.enabled);
    EXPECT_TRUE(recordedEvents().contains(u"stopped"_s));
    ASSERT_TRUE(waitForTeardown());

    // Nothing reacts any more: no sleep suspension, no health restart.
    world.sim.sleep();
    world.queue.advance(5);
    drain();
    EXPECT_FALSE(monitor->status().suspensionReasons.contains(u"sleep"_s));
    EXPECT_FALSE(monitor->isActive());
    EXPECT_TRUE(background.empty());
}

TEST_F(KeyboardUpkeepTest, WatchesAndCallbacksDoNothingOnceTheUpkeepIsGone)
{
    startUp();
    const int builds = menuBuilds;
    std::weak_ptr<KeyboardUpkeep> gone = upkeep;
    upkeep.reset();
    ASSERT_TRUE(gone.expired());
    world.queue.advance(5);
    monitor->onFailure();
    status->retryShortcut();
    world.sim.sleep();
    drain();
    EXPECT_EQ(menuBuilds, builds);
    EXPECT_TRUE(background.empty());
    EXPECT_FALSE(monitor->status().suspensionReasons.contains(u"sleep"_s));
}

} // namespace
} // namespace pictokey::testing
