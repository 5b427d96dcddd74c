#pragma once
// The application delegate as a launch makes it, on the simulated desktop: the launch's arguments,
// an application control, a feedback window and a main panel that record what they are asked,
// start-up as the program runs it, and what the main panel shows in a word.
#include "AppDelegateTestSupport.h"
#include "RecordingApplication.h"
#include "RecordingMainPanel.h"

#include "App/Feedback/FeedbackWindowShowing.h"

namespace pictokey::testing {

using GuidePage = PermissionFlowEntries::GuidePage;

class CountingFeedbackWindow final : public FeedbackWindowShowing {
public:
    void show(bool, bool, bool, const std::optional<FeedbackCrashOffer>&) override { ++shows; }
    int shows = 0;
};

// What the main panel shows, in a few words a table can hold.
enum class Shown { Nothing, Settings, Library, LibraryWithTarget, GuideWelcome, GuideOther, Other };

class ShellLaunchFixture : public AppDelegateFixture {
protected:
    ShellLaunchFixture() : AppDelegateFixture(false) { }
    // The shutdown hides the panel and tells the taskbar rule: the application it tells must still be here.
    ~ShellLaunchFixture() override
    {
        if (!delegate)
            return;
        delegate->applicationWillTerminate();
        EXPECT_TRUE(world.settle([this] { return !monitor->status().hasWorker; }, 5.0));
        delegate.reset();
    }

    // The delegate for a launch with these arguments, not yet started.
    // `info`: the bundle whose information the delegate reads (the program's own when null).
    void make(const QStringList& arguments, const Bundle* info = nullptr)
    {
        AppEnvironment environment = delegateEnvironment();
        environment.arguments = arguments;
        environment.infoBundle = info;
        environment.application = &application;
        environment.feedbackWindow = &feedbackWindow;
        environment.makeMainPanel = [this] { return std::make_unique<RecordingMainPanel>(mainPanel); };
        delegate = AppDelegate::create(std::move(environment));
    }

    void start()
    {
        delegate->applicationWillFinishLaunching();
        delegate->applicationDidFinishLaunching();
        world.queue.runUntilIdle();
    }

    void launchWith(const QStringList& arguments, const Bundle* info = nullptr)
    {
        make(arguments, info);
        start();
    }

    // The shortcut status reads the simulated desktop, as the program's reads its own.
    void readPermissionsFromTheDesktop()
    {
        const std::shared_ptr<Platform> platform = world.platform;
        ShortcutStatus::Environment statusEnvironment;
        statusEnvironment.reader =
            std::make_shared<PermissionQueryReader>([platform] { return LivePermission::listenAccess(*platform); },
                                                    [platform] { return LivePermission::controlAccess(*platform); });
        statusEnvironment.preflight = [](const std::function<void()>& work) { work(); };
        statusEnvironment.mainQueue = &world.queue;
        shortcutStatus = std::make_unique<ShortcutStatus>(statusEnvironment);
    }

    void grantPermissions(bool granted = true)
    {
        world.sim.accessibility().setTrusted(granted);
        world.sim.keyboard().setListenEventAccess(granted);
    }

    // Both permissions missing: the keyboard cannot start.
    void revokePermissions() { grantPermissions(false); }

    Shown shown() const
    {
        if (!mainPanel->visible)
            return Shown::Nothing;
        if (const auto* library = std::get_if<LibraryPanelContent>(&mainPanel->content)) {
            if (library->startsInSettings)
                return Shown::Settings;
            return library->canInsert ? Shown::LibraryWithTarget : Shown::Library;
        }
        if (const auto* guide = std::get_if<GuidePanelContent>(&mainPanel->content))
            return guide->page == GuidePage::Welcome ? Shown::GuideWelcome : Shown::GuideOther;
        return Shown::Other;
    }

    RecordingApplication application{ActivationPolicy::Regular};
    CountingFeedbackWindow feedbackWindow;
    std::shared_ptr<RecordingMainPanel::Record> mainPanel = std::make_shared<RecordingMainPanel::Record>();
};

} // namespace pictokey::testing
