// Start-up and shutdown of the application delegate on the simulated desktop: the numbered
// steps as the "startup" log shows them for the three ends (feedback-only, library-only, full),
// what each end installs and leaves alone, the shutdown order, and the observers start-up
// installs (frontmost application, own trigger, language, appearance, taskbar).
#include "Support/QStringPrinter.h"

#include "AppDelegateTestSupport.h"
#include "RecordingApplication.h"
#include "RecordingMainPanel.h"

#include "App/Feedback/FeedbackWindowShowing.h"
#include "App/Fallback/LineCompatibilityCoordinator.h"
#include "App/Inline/BrowserContextResolver.h"
#include "App/Shell/DockPolicy.h"
#include "App/Shell/KeyboardUpkeep.h"
#include "Foundation/Log.h"
#include "Platform/Sim/SimServices.h"
#include "Platform/Sim/SimSystem.h"

using namespace Qt::StringLiterals;

namespace pictokey::testing {
namespace {

class RecordingFeedbackWindow final : public FeedbackWindowShowing {
public:
    void show(bool listen, bool control, bool keyboardReady,
              const std::optional<FeedbackCrashOffer>& crashOffer) override
    {
        offers.append(crashOffer);
        states.append({listen, control, keyboardReady});
    }
    QList<std::optional<FeedbackCrashOffer>> offers; // one per show
    QList<InstanceGuard::KeyboardState> states;      // one per show
};

class RecordingCrashCheck final : public FeedbackCrashChecking {
public:
    void checkIfEnabled(Review onReview) override
    {
        ++checks;
        review = std::move(onReview);
    }
    int checks = 0;
    Review review;
};

QString step(int number, const QString& name, const QString& flags = {})
{
    QString line = u"startup event=step number=%1 name=%2"_s.arg(number).arg(name);
    return flags.isEmpty() ? line : line + u' ' + flags;
}

// The start-up lines every launch writes before the paths part.
QStringList commonSteps(bool feedbackOnly)
{
    return {step(1, u"language"_s, u"identifier=zh-Hant"_s), step(2, u"language-observation"_s),
            step(3, u"system-locale-observation"_s), step(4, u"appearance"_s, u"mode=dark"_s),
            step(5, u"feedback-only"_s, feedbackOnly ? u"active=true"_s : u"active=false"_s)};
}

QStringList beforeLibraryOnly(bool libraryReview, bool libraryOnly)
{
    QStringList lines = commonSteps(false);
    lines << step(6, u"crash-prompt"_s, u"checked=true"_s) << step(7, u"keyword-observation"_s)
          << step(8, u"trigger-sync"_s, u"fullWidth=false"_s)
          << step(9, u"library-review"_s, libraryReview ? u"active=true"_s : u"active=false"_s)
          << step(10, u"library-only"_s, libraryOnly ? u"active=true"_s : u"active=false"_s);
    return lines;
}

class AppDelegateStartup : public AppDelegateFixture {
protected:
    AppDelegateStartup() : AppDelegateFixture(false)
    {
        preferences.setAppearance(AppAppearanceMode::Dark);
        preferences.setLanguage(AppLanguage::TraditionalChinese);
    }

    ~AppDelegateStartup() override { endDelegate(); }

    void start(const QStringList& arguments, const QString& bundleIdentifier = Bundle::releaseBundleIdentifier())
    {
        launch([&](AppEnvironment& environment) {
            environment.arguments = arguments;
            environment.bundleIdentifier = bundleIdentifier;
            environment.application = &application;
            environment.feedbackWindow = &feedbackWindow;
            environment.crashChecking = &crashCheck;
            environment.makeMainPanel = [this] { return std::make_unique<RecordingMainPanel>(mainPanel); };
            environment.askRunningCopy = askRunningCopy;
        });
    }

    // The start-up and shutdown lines, from the n-th line of the log on.
    QStringList startupLines(qsizetype from = 0) const
    {
        QStringList lines;
        for (const QString& line : log.lines().mid(from)) {
            if (line.startsWith(u"startup event=step "_s) || line.startsWith(u"startup event=complete "_s)
                || line.startsWith(u"startup event=shutdown-"_s))
                lines << line;
        }
        return lines;
    }

    bool tapStarted() const { return monitor->status().hasWorker || monitor->isActive(); }

    CapturingLogSink log;
    RecordingApplication application{ActivationPolicy::Regular};
    RecordingFeedbackWindow feedbackWindow;
    RecordingCrashCheck crashCheck;
    std::function<void(std::function<void(std::optional<InstanceGuard::KeyboardState>)>)> askRunningCopy;
    std::shared_ptr<RecordingMainPanel::Record> mainPanel = std::make_shared<RecordingMainPanel::Record>();
};

TEST_F(AppDelegateStartup, FullLaunchRunsEveryStepInOrderAndStartsTheKeyboard)
{
    start({});
    ASSERT_EQ(delegate->startupPath(), AppDelegate::StartupPath::Full);
    QStringList expected = beforeLibraryOnly(false, false);
    expected << step(11, u"updater"_s, delegate->hasUpdater() ? u"present=true"_s : u"present=false"_s)
             << step(12, u"stop-older-copies"_s, u"byInstanceCheck=true"_s)
             << step(13, u"dock"_s, u"alwaysShowInDock=false"_s) << step(14, u"login-item"_s, u"launchAtLogin=true"_s)
             << step(15, u"status-item"_s, u"tray=true"_s) << step(16, u"frontmost-observer"_s)
             << step(17, u"fallback-coordinator"_s) << step(18, u"keyboard-callbacks"_s)
             << step(19, u"keyboard-lifecycle"_s) << step(20, u"keyboard-monitor"_s, u"ready=true"_s)
             << step(21, u"status-menu"_s) << step(22, u"insertion-probe-watch"_s, u"active=false"_s)
             << step(23, u"permission-watch"_s) << step(24, u"launch-kind"_s) << step(25, u"initialized"_s)
             << step(26, u"first-presentation"_s) << u"startup event=complete path=full"_s;
    EXPECT_EQ(startupLines(), expected);

    EXPECT_TRUE(monitor->isActive());
    EXPECT_TRUE(shortcutStatus->keyboardReady());
    EXPECT_TRUE(delegate->keyboardUpkeep().hasPermissionWatch());
    EXPECT_TRUE(delegate->keyboardUpkeep().hasRevocationWatch());
    EXPECT_EQ(delegate->keyboardUpkeep().lifecycleObserverCount(), 4u);
    EXPECT_TRUE(delegate->fallbackCoordinator() && delegate->fallbackCoordinator()->isRunning());
    EXPECT_EQ(application.statusItemTooltips.size(), 1);
    EXPECT_FALSE(application.menus.isEmpty());
    EXPECT_EQ(application.appearances, (QList<AppAppearanceMode>{AppAppearanceMode::Dark}));
    // Without the preference the taskbar entry goes at step 13, and comes with the first presentation
    // (the settings section, as the keyboard is ready).
    EXPECT_EQ(application.changes, (QList<ActivationPolicy>{ActivationPolicy::Accessory, ActivationPolicy::Regular}));
    const LibraryPanelContent* library = mainPanel->shown<LibraryPanelContent>();
    ASSERT_TRUE(library);
    EXPECT_TRUE(library->startsInSettings);
    EXPECT_EQ(world.sim.loginItems().registerCalls(), 1);
    EXPECT_EQ(crashCheck.checks, 1);
    EXPECT_TRUE(feedbackWindow.offers.isEmpty());

    // The watches keep running on the virtual clock and leave the tap as it is.
    world.queue.advance(10 * KeyboardUpkeep::healthInterval);
    EXPECT_TRUE(monitor->isActive());
}

// A login launch may beat the desktop's panel: the item is made all the same (it joins the tray
// once one appears), the menu is built, and the step says that no tray was there.
TEST_F(AppDelegateStartup, WithoutATrayYetTheStatusItemIsStillMadeAndTheStepSaysSo)
{
    application.trayPresent = false;
    start({u"--login-launch"_s});
    EXPECT_TRUE(startupLines().contains(step(15, u"status-item"_s, u"tray=false"_s)))
        << startupLines().join(u'\n').toStdString();
    EXPECT_EQ(application.statusItemTooltips.size(), 1);
    EXPECT_TRUE(delegate->hasStatusItem());
    EXPECT_FALSE(application.menus.isEmpty());
}

TEST_F(AppDelegateStartup, FeedbackOnlyLaunchShowsOnlyTheFeedbackWindow)
{
    start({u"--feedback-only"_s});
    ASSERT_EQ(delegate->startupPath(), AppDelegate::StartupPath::FeedbackOnly);
    EXPECT_EQ(startupLines(), commonSteps(true) << u"startup event=complete path=feedback-only"_s);

    EXPECT_EQ(feedbackWindow.offers, (QList<std::optional<FeedbackCrashOffer>>{std::nullopt}));
    EXPECT_EQ(application.policy, ActivationPolicy::Accessory);
    EXPECT_TRUE(application.statusItemTooltips.isEmpty());
    EXPECT_EQ(crashCheck.checks, 0);
    EXPECT_EQ(delegate->fallbackCoordinator(), nullptr);
    EXPECT_FALSE(delegate->keyboardUpkeep().hasPermissionWatch());
    world.queue.advance(3 * KeyboardUpkeep::healthInterval);
    EXPECT_FALSE(tapStarted());
    EXPECT_EQ(world.sim.loginItems().registerCalls(), 0);

    // Another launch brings the window back instead of starting anything.
    delegate->receiveReopenApplication({});
    EXPECT_EQ(feedbackWindow.offers.size(), 2);
    EXPECT_TRUE(application.statusItemTooltips.isEmpty());
}

TEST_F(AppDelegateStartup, AFeedbackOnlyLaunchReportsTheKeyboardOfTheRunningCopy)
{
    QList<std::function<void(std::optional<InstanceGuard::KeyboardState>)>> asked;
    askRunningCopy = [&](std::function<void(std::optional<InstanceGuard::KeyboardState>)> done) {
        asked.append(std::move(done));
    };
    start({u"--feedback-only"_s});
    ASSERT_EQ(delegate->startupPath(), AppDelegate::StartupPath::FeedbackOnly);
    // This copy watches no keyboard: the window waits for the copy that does.
    ASSERT_EQ(asked.size(), 1);
    EXPECT_TRUE(feedbackWindow.states.isEmpty());
    asked.takeFirst()(InstanceGuard::KeyboardState{true, true, true});
    EXPECT_EQ(feedbackWindow.states, (QList<InstanceGuard::KeyboardState>{{true, true, true}}));

    // Shown again later, it asks again; with no copy running nothing listens to the keyboard.
    delegate->receiveReopenApplication({});
    ASSERT_EQ(asked.size(), 1);
    asked.takeFirst()(std::nullopt);
    ASSERT_EQ(feedbackWindow.states.size(), 2);
    EXPECT_FALSE(feedbackWindow.states.last().keyboardReady);
    EXPECT_FALSE(tapStarted());
}

TEST_F(AppDelegateStartup, LibraryOnlyLaunchShowsTheLibraryWindowWhoseClosingQuits)
{
    struct Case {
        const char* name;
        QStringList arguments;
        QString bundleIdentifier;
        bool libraryReview;
    };
    const Case cases[] = {
        {"switch in the release build", {u"--library-only"_s}, Bundle::releaseBundleIdentifier(), false},
        {"library review build", {}, Bundle::releaseBundleIdentifier() + u".library-review"_s, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const qsizetype from = log.lines().size();
        start(c.arguments, c.bundleIdentifier);
        ASSERT_EQ(delegate->startupPath(), AppDelegate::StartupPath::LibraryOnly);
        EXPECT_EQ(startupLines(from),
                  beforeLibraryOnly(c.libraryReview, true) << u"startup event=complete path=library-only"_s);

        EXPECT_TRUE(delegate->panelController().isMainPanelVisible());
        const LibraryPanelContent* library = mainPanel->shown<LibraryPanelContent>();
        ASSERT_TRUE(library);
        EXPECT_FALSE(library->canInsert);
        EXPECT_FALSE(library->startsInSettings);
        EXPECT_EQ(application.policy, ActivationPolicy::Accessory);
        EXPECT_TRUE(application.statusItemTooltips.isEmpty());
        EXPECT_EQ(delegate->fallbackCoordinator(), nullptr);
        EXPECT_EQ(crashCheck.checks, 1);
        world.queue.advance(3 * KeyboardUpkeep::healthInterval);
        EXPECT_FALSE(tapStarted());
        EXPECT_EQ(world.sim.loginItems().registerCalls(), 0);

        EXPECT_EQ(application.terminations, 0);
        delegate->panelController().close();
        EXPECT_EQ(application.terminations, 1);

        delegate->applicationWillTerminate();
        delegate.reset();
        application = RecordingApplication(ActivationPolicy::Regular);
        crashCheck.checks = 0;
        mainPanel = std::make_shared<RecordingMainPanel::Record>();
    }
}

TEST_F(AppDelegateStartup, ShutdownStopsTheFallbackRoadThenTheWatchesThenRetiresTheTapAsStopped)
{
    start({});
    ASSERT_TRUE(monitor->isActive());
    const qsizetype from = log.lines().size();

    delegate->applicationWillTerminate();
    EXPECT_EQ(startupLines(from),
              (QStringList{u"startup event=shutdown-step number=1 name=fallback-coordinator present=true"_s,
                           u"startup event=shutdown-step number=2 name=timers"_s,
                           u"startup event=shutdown-step number=3 name=observers"_s,
                           u"startup event=shutdown-step number=4 name=reopen-handlers libraryOnly=false"_s,
                           u"startup event=shutdown-step number=5 name=keyboard-monitor"_s,
                           u"startup event=shutdown-complete"_s}));
    EXPECT_FALSE(delegate->fallbackCoordinator()->isRunning());
    EXPECT_FALSE(delegate->keyboardUpkeep().hasPermissionWatch());
    EXPECT_FALSE(delegate->keyboardUpkeep().hasRevocationWatch());
    EXPECT_EQ(delegate->keyboardUpkeep().lifecycleObserverCount(), 0u);
    {
        std::lock_guard lock(monitor->lock());
        EXPECT_FALSE(monitor->desiredWhileLocked());
    }
    // The state change is announced after the lock is released: the status follows on the main queue.
    EXPECT_TRUE(world.settle([this] { return !shortcutStatus->keyboardReady() && !monitor->status().hasWorker; }, 5.0));
    // The diagnostics log is written on its own queue.
    EXPECT_TRUE(world.settle(
        [this] {
            const auto entries = monitor->diagnostics().entries();
            return std::any_of(entries.begin(), entries.end(),
                               [](const auto& entry) { return entry.event == u"stopped"_s; });
        },
        5.0));

    // Nothing restarts the tap afterwards, and a second shutdown writes nothing.
    world.queue.advance(5 * KeyboardUpkeep::healthInterval);
    EXPECT_FALSE(tapStarted());
    const qsizetype after = startupLines().size();
    delegate->applicationWillTerminate();
    EXPECT_EQ(startupLines().size(), after);
}

TEST_F(AppDelegateStartup, OwnWindowsKeepTheTargetWhileAnotherApplicationBecomesItAndStartsAFreshWebsiteLookup)
{
    start({});
    SimDesktop::Editor notes = openEditor(u"hello"_s);
    SimApplication& other =
        world.sim.launchApplication({0, u"org.example.Browser"_s, u"Browser"_s, QString(), QString()});
    world.sim.activate(notes.app->pid());
    world.queue.runUntilIdle();
    ASSERT_EQ(delegate->lastExternalPID(), notes.app->pid());
    delegate->browserContext().host(notes.app->pid(), AXElement());
    ASSERT_EQ(delegate->browserContext().cachedPID(), notes.app->pid());

    world.sim.activate(SimDesktop::ownPid);
    world.queue.runUntilIdle();
    EXPECT_EQ(delegate->lastExternalPID(), notes.app->pid());
    EXPECT_EQ(delegate->browserContext().cachedPID(), notes.app->pid());

    world.sim.activate(other.pid());
    world.queue.runUntilIdle();
    EXPECT_EQ(delegate->lastExternalPID(), other.pid());
    EXPECT_EQ(delegate->browserContext().cachedPID(), 0);
}

TEST_F(AppDelegateStartup, TriggerTypedIntoTheProgramsOwnWindowIsStampedWithTheUptime)
{
    start({});
    world.queue.advance(2.5);
    ASSERT_FALSE(shortcutStatus->triggerDetectedAt());
    ASSERT_TRUE(monitor->onOwnTrigger);
    monitor->onOwnTrigger();
    EXPECT_EQ(shortcutStatus->triggerDetectedAt(), std::optional<double>(world.clock.uptime()));
}

TEST_F(AppDelegateStartup, LanguageAndAppearanceFollowThePreferencesAndTheDesktopOnlyWhileTheSystemsIsChosen)
{
    start({});
    const qsizetype menus = application.menus.size();
    preferences.setLanguage(AppLanguage::English);
    world.queue.runUntilIdle();
    EXPECT_EQ(L10n::identifier(), u"en"_s);
    EXPECT_GT(application.menus.size(), menus);

    // A change of the desktop's language is not followed while a language is chosen.
    const qsizetype chosen = application.menus.size();
    delegate->systemLocaleChanged();
    EXPECT_EQ(application.menus.size(), chosen);
    preferences.setLanguage(AppLanguage::System);
    const qsizetype system = application.menus.size();
    delegate->systemLocaleChanged();
    EXPECT_GT(application.menus.size(), system);

    preferences.setAppearance(AppAppearanceMode::Light);
    EXPECT_EQ(application.appearances.constLast(), AppAppearanceMode::Light);
}

TEST_F(AppDelegateStartup, TheMainPanelBringsTheTaskbarEntryOnlyWhileItIsShownUnlessTheUserKeepsIt)
{
    start({});
    ASSERT_NE(delegate->dockPolicy(), nullptr);
    ASSERT_TRUE(delegate->panelController().isMainPanelVisible()); // the first presentation
    application.changes.clear();
    delegate->panelController().close();
    EXPECT_EQ(application.changes, (QList<ActivationPolicy>{ActivationPolicy::Accessory}));
    delegate->openPicker(0, false, false);
    EXPECT_EQ(application.changes, (QList<ActivationPolicy>{ActivationPolicy::Accessory, ActivationPolicy::Regular}));

    // Kept by the user: closing the panel leaves the entry, and dropping the choice removes it.
    preferences.setAlwaysShowInDock(true);
    delegate->panelController().close();
    EXPECT_EQ(application.policy, ActivationPolicy::Regular);
    preferences.setAlwaysShowInDock(false);
    EXPECT_EQ(application.policy, ActivationPolicy::Accessory);
}

TEST_F(AppDelegateStartup, ReviewingAnOfferedCrashOpensTheFeedbackWindowWithIt)
{
    start({});
    ASSERT_TRUE(crashCheck.review);
    FeedbackCrashOffer offer;
    offer.fingerprint = u"abc"_s;
    crashCheck.review(offer);
    EXPECT_EQ(feedbackWindow.offers, (QList<std::optional<FeedbackCrashOffer>>{offer}));
}

} // namespace
} // namespace pictokey::testing
